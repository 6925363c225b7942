/*
 * Exercises how a workspace session is opened, replaced, edited, cleared, saved and recovered. A
 * fixture builds a WorkspaceState over a session store that writes to a temporary folder, a fake
 * folder or memory alone, with a fake clock and a hand-driven scheduler so that debounced saves
 * run on demand. The tests act mainly through sessionState() and then compare the session in
 * memory, its generation counter and the envelope decoded from disk. The state holds a plain
 * pointer to the store, so the state is dropped before its store is replaced. Reopening the store
 * over the same file and building again stands for a restart.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/WorkspaceRecovery.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include "database/SQLiteDatabase.h"
#include "models/session/PromptSessionEnvelope.h"
#include "models/workspace/WorkspaceStorageStatus.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/session/SessionState.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using Kind = SessionOpenResult::Kind;
using Issue = SessionInputIssue;

// Its folder, /data, appears word for word in the messages the read-only tests expect, so changing
// this path means changing those strings too.
const QString kFakePath = QStringLiteral("/data/current-session.json");

// Times are offsets from one fixed base, which keeps them the same on every run. The fixture's
// clock starts at at(100), so at(0) lies 100 seconds before it and at(-50) lies 150 seconds before
// it.
Date at(double seconds)
{
    return Date(800'000'000.0 + seconds);
}

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// A text of exactly `bytes` UTF-8 bytes that ends with the line break.
QString filledTo(qsizetype bytes, const QString& lineBreak)
{
    // Measured in UTF-8 bytes, not in QString units, because the limit under test counts bytes.
    // LINE SEPARATOR is one QChar but three bytes, so filledTo(262144, ...) gives 262,141 letters
    // plus the break.
    const qsizetype breakBytes = lineBreak.toUtf8().size();
    return QString(bytes - breakBytes, QLatin1Char('a')) + lineBreak;
}

WorkspaceOperation::Input toolInput(const QString& providerID)
{
    // The provider id is dereferenced without a check, so it must name a known provider. The
    // executable path is only a value here, since the fixture's driver starts nothing. A new Uuid
    // on each call keeps two inputs distinct.
    return WorkspaceOperation::ProviderInput{*Provider::byID(providerID),
                                             ExecutableReference{QStringLiteral("/tools/") + providerID, at(-50), 42},
                                             QStringLiteral("prompt"), Uuid::generate()};
}

// Holds the pieces a WorkspaceState is built over as separate members, so a test can drop and
// rebuild the state alone, or the state and its session store, while settings, verdicts and the
// clock carry on.
class WorkspaceSessionTest : public ::testing::Test {
protected:
    WorkspaceSessionTest()
    {
        // The settings save after 500 ms of the manual scheduler's time, so no real waiting is
        // involved. The file lies in the temporary folder and goes away with it.
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        // The verdicts live in an in-memory SQLite database, so they leave nothing behind from one
        // test to the next.
        auto database = SQLiteDatabase::open(QStringLiteral(":memory:"));
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt,
                                                  clock);
        draftStore = LocalPromptDraftStore::makeMemoryOnly();
    }

    ~WorkspaceSessionTest() override
    {
        // Destroying the members in reverse order would also end the state before the store, but
        // doing it by hand lets the posted events be drained while the scheduler, the clock and
        // the fake folder still exist.
        state.reset();
        sessionStore.reset();
        test::drainPostedEvents();
    }

    QString sessionPath() const { return home.filePath(QStringLiteral("current-session.json")); }

    // The session store on real files in the test's folder, or on the fake folder.
    void openStore(bool fakeFolder = false)
    {
        // The state goes first because it keeps the raw pointer that build() gave it. Events that
        // either object posted are then delivered before a new store exists, so leftovers of the
        // old one cannot mix with the new one's work.
        state.reset();
        sessionStore.reset();
        test::drainPostedEvents();
        sessionStore = std::make_unique<PromptSessionStore>(
            fakeFolder ? kFakePath : sessionPath(),
            fakeFolder ? folder.operations<SessionFileOperations>() : SessionFileOperations::live(),
            StorageHealth::Mode::Persistent, &scheduler, std::function<void(std::function<void()>)>(), &clock);
    }

    // Returns a reference into the fixture that dangles after the next build() or openStore(). It
    // reuses the store already set, including one a test has made itself, and opens one on real
    // files only when there is none. It does not reread the file: a restart needs openStore()
    // first.
    WorkspaceState& build()
    {
        if (!sessionStore) {
            openStore();
        }
        // The old state is destroyed before the new one is made, so two states never work on the
        // same store at once.
        state.reset();
        WorkspaceStateOptions options;
        options.sessionStore = sessionStore.get();
        options.localPromptDraftStore = draftStore.get();
        // Starting does nothing, so a request that was begun gets no answer and stays running
        // until something cancels or interrupts it. Cancelling only records the id, which lets a
        // test compare what was stopped with what was started.
        options.workspaceDriver = WorkspaceRequestDriver{
            .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
            .cancel = [this](const Uuid& requestID) { cancelled.push_back(requestID); },
        };
        options.workspaceEffects = [](const WorkspaceEffect&) {};
        options.clipboardWriter = [](const QString&) {};
        options.clock = &clock;
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, *settings, WorkspaceToasts{},
                                                 std::move(options));
        return *state;
    }

    // A new start over no file.
    void openFreshStore()
    {
        // This first call is what drops the state and the old store in the right order. The files
        // are then deleted while no store is open, and the second openStore() finds neither a
        // session nor a recovery copy. A leftover copy would make a later reset ask for
        // confirmation.
        openStore();
        sessionStore.reset();
        QFile::remove(sessionPath());
        QFile::remove(sessionPath() + QStringLiteral(".recovery"));
        openStore();
    }

    // The envelope on disk, by default once every handed-over write has landed.
    std::optional<PromptSessionEnvelope> onDisk(bool flushFirst = true)
    {
        // flush() returns the issue it met, so false means that it succeeded. Passing flushFirst
        // as false reads the file as it stands, which is how a test shows that an edit is still
        // waiting for its debounce.
        if (flushFirst) {
            EXPECT_FALSE(sessionStore->flush());
        }
        // Reads the real file only and knows nothing of the fake folder. A file that cannot be
        // opened and one that does not decode both give nullopt.
        QFile file(sessionPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const auto decoded = PromptSessionEnvelope::decode(file.readAll());
        return decoded ? std::optional(*decoded) : std::nullopt;
    }

    void writeFile(const QByteArray& bytes)
    {
        // Writes behind the store's back, so the store sees these bytes only when it next reads
        // the file. An ASSERT needs a void function, and a failing one ends just this helper, not
        // the test that called it.
        QFile file(sessionPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A running Run and a running Coach request, started through the request engine.
    QList<Uuid> startRunAndCoach(WorkspaceState& s)
    {
        // The ids come back with Run first and Coach second, and the restart test relies on
        // started[0] and started[1] meaning just that. The checks are EXPECTs because an ASSERT
        // cannot be used in a function that returns a value, so a failed start leaves a shorter
        // list.
        QList<Uuid> started;
        for (const SessionAction action : {SessionAction::Run, SessionAction::Coach}) {
            const auto operations = s.requests().beginWorkspaceRequests(action, {toolInput(QStringLiteral("claude"))}, {});
            EXPECT_TRUE(operations);
            if (operations) {
                // One input was passed for the action, so the front operation is the one that was
                // asked for.
                started.append(operations->front().requestID);
            }
        }
        return started;
    }

    // Declared ahead of the scheduler, which is constructed from it, and ahead of the stores that
    // keep its address. Members are destroyed in reverse order, so the clock outlives all of them.
    test::FakeClock clock{at(100)};
    test::ManualScheduler scheduler{clock};
    QTemporaryDir home;
    test::FakeDocumentFolder folder;
    std::unique_ptr<SettingsStore> settings;
    ProviderRegistry registry{QStringList(), [](const QStringList&) {}, [] { return QString(); }};
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<LocalPromptDraftStore> draftStore;
    std::unique_ptr<PromptSessionStore> sessionStore;
    std::unique_ptr<WorkspaceState> state;
    // Request ids in the order the driver was told to cancel them. The tests compare them as sets,
    // so they do not depend on that order.
    std::vector<Uuid> cancelled;
};

// ---- opening text ----

TEST_F(WorkspaceSessionTest, OpeningTextOpensAtOnceOnlyWhenTheWorkspaceHoldsNothingWorthKeeping)
{
    const SessionInstructionSnapshot instruction{Uuid::generate(), QStringLiteral("Clarify"), QStringLiteral("Be clear.")};
    // One ASCII letter is one byte, so this length is also the byte count. 262,144 bytes is still
    // accepted and one more letter is refused, so the limit is inclusive.
    const QString atLimit = QString(262'144, QLatin1Char('x'));
    struct Case {
        const char* why;
        // Runs on the freshly built state before the snapshots are taken. An empty function means
        // that the case starts from an untouched Workspace.
        std::function<void(WorkspaceState&)> before;
        QString text;
        SessionProvenance provenance;
        Kind expected;
        std::optional<Issue> issue = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"an empty Workspace", {}, QStringLiteral("Hello"), SessionProvenance::typed(), Kind::Opened},
        {"an empty untouched session",
         [](WorkspaceState& s) { WorkspaceStateTesting::commit(s, *PromptSession::create({}, SessionProvenance::typed(), Uuid::generate(), at(0))); },
         QStringLiteral("Hello"), SessionProvenance::quickDraft(), Kind::Opened},
        {"a session edited back to empty",
         [](WorkspaceState& s) {
             // The text ends up empty again, but the session has been through three edits. Unlike
             // the untouched empty session in the case before, it may not be replaced without
             // asking.
             s.sessionState().setEditableText(QStringLiteral("a"));
             s.sessionState().setEditableText(QStringLiteral("ab"));
             s.sessionState().setEditableText(QString());
         },
         QStringLiteral("Hello"), SessionProvenance::typed(), Kind::RequiresReplacement},
        {"a session with text", [](WorkspaceState& s) { s.sessionState().setEditableText(QStringLiteral("keep me")); },
         QStringLiteral("Hello"), SessionProvenance::typed(), Kind::RequiresReplacement},
        {"a running screen",
         [](WorkspaceState& s) { WorkspaceStateTesting::setBoards(s, {}, RunPhase::running(), CoachPhase::idle()); },
         QStringLiteral("Hello"), SessionProvenance::typed(), Kind::RequiresReplacement},
        {"a text at the limit", {}, atLimit, SessionProvenance::typed(), Kind::Opened},
        {"one byte over the limit", {}, atLimit + QLatin1Char('x'), SessionProvenance::typed(), Kind::Rejected,
         Issue::PromptTooLarge},
        {"an oversized text is named as such while quitting", [](WorkspaceState& s) { s.prepareForTermination(); },
         atLimit + QLatin1Char('x'), SessionProvenance::typed(), Kind::Rejected, Issue::PromptTooLarge},
        {"quitting", [](WorkspaceState& s) { s.prepareForTermination(); }, QStringLiteral("Hello"),
         SessionProvenance::typed(), Kind::Rejected, Issue::InvalidRecords},
        {"a recipe name over the context limit", {}, QStringLiteral("Hello"),
         SessionProvenance::recipe(Uuid::generate(), Uuid::generate(), QString(65'537, QLatin1Char('n'))),
         Kind::Rejected, Issue::ContextTooLarge},
        {"the last generation",
         [](WorkspaceState& s) { WorkspaceStateTesting::setGeneration(s, WorkspaceState::kMaximumGeneration); },
         QStringLiteral("Hello"), SessionProvenance::typed(), Kind::Rejected, Issue::RevisionExhausted},
    };
    // A new store and no files for each case, so a session that one case saved cannot be restored
    // into the next.
    for (const Case& test : cases) {
        openFreshStore();
        WorkspaceState& s = build();
        if (test.before) {
            test.before(s);
        }
        // Taken after the setup step, so the comparisons below measure openSession() alone and not
        // what the setup changed.
        const std::optional<PromptSession> sessionBefore = s.session();
        const std::uint64_t generationBefore = s.sessionGeneration();
        const SessionOpenResult result = s.sessionState().openSession(test.text, test.provenance);
        ASSERT_EQ(result.kind, test.expected) << test.why;
        EXPECT_EQ(result.issue, test.issue) << test.why;
        switch (result.kind) {
        case Kind::Opened:
            ASSERT_TRUE(s.session()) << test.why;
            EXPECT_EQ(result.sessionID, s.session()->sessionID) << test.why;
            // Opening is not an edit, so the revision starts at 0. A session that comes from
            // typing into an empty Workspace starts at 1 instead.
            EXPECT_EQ(s.session()->editRevision, 0u) << test.why;
            EXPECT_EQ(s.prompt(), test.text) << test.why;
            EXPECT_EQ(s.session()->provenance, test.provenance) << test.why;
            // An opening uses up exactly one generation. At kMaximumGeneration there is no next
            // one, which is why that case is rejected with RevisionExhausted.
            EXPECT_EQ(s.sessionGeneration(), generationBefore + 1) << test.why;
            // Saved at once, without waiting for the debounce.
            EXPECT_EQ(onDisk()->session, s.session()) << test.why;
            EXPECT_EQ(onDisk()->generation, s.sessionGeneration()) << test.why;
            break;
        case Kind::RequiresReplacement:
            // The parked open is handed out twice, in the result and through the state, and both
            // must be the same one.
            EXPECT_EQ(s.sessionState().pendingSessionOpen(), result.pending) << test.why;
            // The parked open records which session it would replace. The running-screen case has
            // no session at all, so there the expected id must be empty too.
            EXPECT_EQ(result.pending->expectedSessionID, sessionBefore ? std::optional(sessionBefore->sessionID) : std::nullopt);
            EXPECT_EQ(result.pending->expectedGeneration, generationBefore) << test.why;
            // A parked open must leave the session and its generation just as untouched as a
            // rejected one, so both kinds share the checks below.
            [[fallthrough]];
        case Kind::Rejected:
            EXPECT_EQ(s.session(), sessionBefore) << test.why;
            EXPECT_EQ(s.sessionGeneration(), generationBefore) << test.why;
            break;
        }
    }

    // A palette result opens at its output, with the improved prompt as the original.
    openFreshStore();
    // With this provenance the text argument is not used. The improved text becomes the prompt,
    // the draft becomes originalText, and the instruction's id becomes the selected one.
    WorkspaceState& s = build();
    const SessionOpenResult result = s.sessionState().openSession(
        QStringLiteral("ignored"),
        SessionProvenance::quickOutput(QStringLiteral("draft"), QStringLiteral("improved"), instruction));
    ASSERT_EQ(result.kind, Kind::Opened);
    EXPECT_EQ(s.prompt(), QStringLiteral("improved"));
    EXPECT_EQ(s.session()->originalText, QStringLiteral("draft"));
    EXPECT_EQ(s.session()->selectedInstructionID, instruction.id);
}

// A parked open carries the session id, edit revision and generation it was parked against.
// Confirming installs it only if its id is the parked one and the session has not moved on.
// Otherwise the question is put again or the confirmation is rejected.
TEST_F(WorkspaceSessionTest, ConfirmingInstallsOnlyTheCurrentParkedOpen)
{
    struct Case {
        const char* why;
        // Runs between parking and confirming; returns the id to confirm.
        std::function<Uuid(WorkspaceState&, const PendingSessionOpen& parked)> between;
        Kind expected;
        // Whether an open is still parked after the confirmation. It tells a rejection that left a
        // parked open alone from one where there was none left to confirm.
        bool parkedAfterwards;
    };
    const std::vector<Case> cases = {
        {"current", [](WorkspaceState&, const PendingSessionOpen& p) { return p.pendingID; }, Kind::Opened, false},
        {"the session was edited meanwhile",
         [](WorkspaceState& s, const PendingSessionOpen& p) {
             // The session is still there but its revision no longer matches the parked one, so
             // the user has to be asked again instead of losing the newer edit.
             s.sessionState().setEditableText(QStringLiteral("edited again"));
             return p.pendingID;
         },
         Kind::RequiresReplacement, true},
        {"the session was cleared meanwhile",
         [](WorkspaceState& s, const PendingSessionOpen& p) {
             // Clearing drops the parked open as well, so the id that is confirmed afterwards
             // matches nothing.
             EXPECT_FALSE(s.sessionState().clearSession());
             return p.pendingID;
         },
         Kind::Rejected, false},
        {"a later open replaced it",
         [](WorkspaceState& s, const PendingSessionOpen& p) {
             // The session still has text, so this open is parked too and takes the first one's
             // place. The first id is now stale, while the second open stays parked after the
             // rejection.
             s.sessionState().openSession(QStringLiteral("second"), SessionProvenance::typed());
             return p.pendingID;
         },
         Kind::Rejected, true},
        {"an unknown id", [](WorkspaceState&, const PendingSessionOpen&) { return Uuid::generate(); }, Kind::Rejected,
         true},
        {"cancelled with a stale id, then confirmed",
         [](WorkspaceState& s, const PendingSessionOpen& p) {
             // Cancelling with an id that is not the parked one has no effect, so a late cancel
             // cannot take away a newer question.
             s.sessionState().cancelSessionReplacement(Uuid::generate());
             return p.pendingID;
         },
         Kind::Opened, false},
        {"cancelled", [](WorkspaceState& s, const PendingSessionOpen& p) {
             s.sessionState().cancelSessionReplacement(p.pendingID);
             return p.pendingID;
         },
         Kind::Rejected, false},
        {"quitting", [](WorkspaceState& s, const PendingSessionOpen& p) {
             // Quitting drops the parked open, so a dialog answered too late installs nothing.
             s.prepareForTermination();
             return p.pendingID;
         },
         Kind::Rejected, false},
    };
    for (const Case& test : cases) {
        openFreshStore();
        WorkspaceState& s = build();
        // The session must hold something worth keeping, or the open below would go through at
        // once and nothing would be parked.
        ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("work in progress")));
        const QList<Uuid> running = startRunAndCoach(s);
        const SessionOpenResult parked = s.sessionState().openSession(QStringLiteral("new text"), SessionProvenance::quickDraft());
        ASSERT_EQ(parked.kind, Kind::RequiresReplacement) << test.why;
        // From here on only cancellations by the step in between and by the confirmation are
        // recorded, so an installed open can be checked against the running requests.
        cancelled.clear();

        const Uuid confirming = test.between(s, *parked.pending);
        // Taken after the step in between, since a later open or a cancel may have changed it. A
        // rejected confirmation has to leave exactly this in place.
        const std::optional<PendingSessionOpen> parkedBefore = s.sessionState().pendingSessionOpen();
        const SessionOpenResult result = s.sessionState().confirmSessionReplacement(confirming);
        EXPECT_EQ(result.kind, test.expected) << test.why;
        EXPECT_EQ(s.sessionState().pendingSessionOpen().has_value(), test.parkedAfterwards) << test.why;
        if (result.kind == Kind::Opened) {
            EXPECT_EQ(s.prompt(), QStringLiteral("new text")) << test.why;
            EXPECT_EQ(s.session()->originalText, QStringLiteral("new text")) << test.why;
            // Installing a session stops the work of the old one: both requests are cancelled, and
            // below none is left in the engine and both screens are idle.
            EXPECT_EQ(std::set(cancelled.begin(), cancelled.end()), std::set(running.begin(), running.end())) << test.why;
            EXPECT_TRUE(s.requests().workspaceRequests().empty()) << test.why;
            EXPECT_EQ(s.workshop().coachPhase(), CoachPhase::idle()) << test.why;
            EXPECT_EQ(s.run().runPhase(), RunPhase::idle()) << test.why;
        } else if (result.kind == Kind::RequiresReplacement) {
            // Asked again under a new id and the present expectations; that one installs.
            EXPECT_NE(result.pending->pendingID, parked.pending->pendingID) << test.why;
            // The renewed question expects the session as it is now, including the edit made in
            // between. Keeping the old expectation would turn every later confirmation down again.
            EXPECT_EQ(result.pending->expectedEditRevision, s.session()->editRevision) << test.why;
            EXPECT_EQ(s.sessionState().confirmSessionReplacement(result.pending->pendingID).kind, Kind::Opened) << test.why;
        } else {
            EXPECT_EQ(result.issue, Issue::InvalidRecords) << test.why;
            EXPECT_EQ(s.sessionState().pendingSessionOpen(), parkedBefore) << test.why;
        }
    }
}

// Clearing stops the running requests, advances the generation by one and writes that through to
// the file. At the last generation it has to refuse, because there is no next number to write.
TEST_F(WorkspaceSessionTest, ClearingStopsTheWorkAndLeavesAnEmptyEnvelope)
{
    WorkspaceState& s = build();
    ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("text")));
    const QList<Uuid> running = startRunAndCoach(s);
    const std::uint64_t generation = s.sessionGeneration();
    // The return value is an issue, so nullopt is success here.
    EXPECT_EQ(s.sessionState().clearSession(), std::nullopt);
    EXPECT_FALSE(s.session());
    EXPECT_EQ(s.sessionGeneration(), generation + 1);
    EXPECT_EQ(s.run().runPhase(), RunPhase::idle());
    EXPECT_EQ(std::set(cancelled.begin(), cancelled.end()), std::set(running.begin(), running.end()));
    // The file is kept and still decodes, but it holds no session. Its generation is that of the
    // clear, not that of the text before it.
    EXPECT_FALSE(onDisk()->session);
    EXPECT_EQ(onDisk()->generation, generation + 1);

    WorkspaceStateTesting::setGeneration(s, WorkspaceState::kMaximumGeneration);
    // The refusal shows in two places: as a storage issue in the return value and as
    // RevisionExhausted among the input issues.
    EXPECT_EQ(s.sessionState().clearSession(), (StorageIssue{Operation::Write, Reason::UnrepresentableValue}));
    EXPECT_EQ(s.sessionInputIssue(), Issue::RevisionExhausted);
}

// While a session is being installed, listeners are already told of the change. A listener that
// calls back into the state at that moment must be refused, or it would alter a session that is
// only half in place.
TEST_F(WorkspaceSessionTest, NothingStartsWhileASessionIsBeingInstalled)
{
    WorkspaceState& s = build();
    ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("old")));
    // Asking for the editor brings it into being, so the installation below has a live editor to
    // reset and not one that is made later from the finished session.
    s.sessionState().revisionEditor();
    std::vector<std::string> during;
    QObject::connect(&s, &WorkspaceState::changed, [&](WorkspaceState::Field field) {
        // Lets through only the session change that is sent while the reset is under way. Changes
        // of other fields, and session changes outside the reset, are not what is tested.
        if (field != WorkspaceState::Field::Session || !WorkspaceStateTesting::isResetting(s)) {
            return;
        }
        during.push_back(s.sessionState().setEditableText(QStringLiteral("typed meanwhile")) == Issue::InvalidRecords ? "edit refused" : "edit applied");
        during.push_back(s.sessionState().openSession(QStringLiteral("x"), SessionProvenance::typed()).issue == Issue::InvalidRecords
                             ? "open refused" : "open applied");
        // Clearing and retrying return an optional issue, so a value means refused and nullopt
        // means applied.
        during.push_back(s.sessionState().clearSession() ? "clear refused" : "clear applied");
        during.push_back(s.sessionState().retrySessionPersistence(false) ? "retry refused" : "retry applied");
    });
    const SessionOpenResult parked = s.sessionState().openSession(QStringLiteral("new"), SessionProvenance::typed());
    ASSERT_EQ(s.sessionState().confirmSessionReplacement(parked.pending->pendingID).kind, Kind::Opened);
    // The exact list checks two things: each of the four calls was refused, and the session change
    // came just once during the reset. A second one would add four more entries.
    EXPECT_EQ(during, (std::vector<std::string>{"edit refused", "open refused", "clear refused", "retry refused"}));
    EXPECT_EQ(s.prompt(), QStringLiteral("new"));
    EXPECT_FALSE(WorkspaceStateTesting::isResetting(s));
    // The editor shows the new session with a fresh undo history.
    EXPECT_EQ(s.sessionState().revisionEditor().text(), QStringLiteral("new"));
    // The editor must belong to the same lineage as the state's revision. An old lineage would tie
    // it to the text that was replaced.
    EXPECT_EQ(s.sessionState().revisionEditor().lineageID(), s.sessionState().revisionLineageID());
    EXPECT_FALSE(s.sessionState().revisionEditor().canUndo());
}

TEST_F(WorkspaceSessionTest, AnOpenedTextPutsTheEditorsCaretAtItsEnd)
{
    // The last letter is one QString unit but two UTF-8 bytes, so the text has 26 units and 27
    // bytes. The caret is expected at opened.size(), which is 26, so a position counted in bytes
    // would show up here.
    const QString opened = utf8("Total lines across files \u00E9");
    struct Case {
        const char* why;
        // Whether the editor exists before the text is opened. An existing editor has to be
        // updated by the opening, while one made afterwards has to start out with the right caret.
        bool editorBefore;
        bool replacing;
    };
    const Case cases[] = {
        {"into an empty Workspace, the editor shown", true, false},
        {"over an edited session, once confirmed", true, true},
        {"the editor made after the opening", false, true},
    };
    for (const Case& test : cases) {
        openFreshStore();
        WorkspaceState& s = build();
        if (test.replacing) {
            ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("old words"))) << test.why;
        }
        if (test.editorBefore) {
            // The caret stood inside the old text.
            s.sessionState().revisionEditor().select({2, 0});
        }
        SessionOpenResult result = s.sessionState().openSession(opened, SessionProvenance::quickDraft());
        if (test.replacing) {
            ASSERT_EQ(result.kind, Kind::RequiresReplacement) << test.why;
            // Opening over edited text only parks it, so the result is replaced by that of the
            // confirmation and the checks below serve both paths.
            result = s.sessionState().confirmSessionReplacement(result.pending->pendingID);
        }
        ASSERT_EQ(result.kind, Kind::Opened) << test.why;
        // A range of length 0 is a bare caret. In the last case this call is also the first to ask
        // for the editor.
        EXPECT_EQ(s.sessionState().revisionEditor().selection(), (editing::TextRange{opened.size(), 0})) << test.why;
        // Typing goes on at the end.
        ASSERT_TRUE(s.sessionState().revisionEditor().insertText(QStringLiteral("Z"))) << test.why;
        EXPECT_EQ(s.prompt(), opened + QStringLiteral("Z")) << test.why;
    }
}

// ---- editing ----

TEST_F(WorkspaceSessionTest, EditsAtTheByteLimitKeepEveryLineBreakAndARefusalKeepsThePreviousRevision)
{
    // These are characters that text handling often rewrites, for example CR LF to LF or a
    // no-break space to a plain one. They take one to three bytes each, so the limit is also met
    // with characters of several bytes.
    const std::vector<std::pair<const char*, QString>> breaks = {
        {"LF", QStringLiteral("\n")},          {"CR", QStringLiteral("\r")},
        {"CR LF", QStringLiteral("\r\n")},     {"NEL", utf8("\u0085")},
        {"LINE SEPARATOR", utf8("\u2028")},    {"PARAGRAPH SEPARATOR", utf8("\u2029")},
        {"NO-BREAK SPACE", utf8("\u00A0")},
    };
    for (const auto& [name, lineBreak] : breaks) {
        openFreshStore();
        WorkspaceState& s = build();
        const QString atLimit = filledTo(262'144, lineBreak);
        // Checks the helper itself. If the text were shorter than the limit, the refusals below
        // would prove nothing.
        ASSERT_EQ(atLimit.toUtf8().size(), 262'144) << name;
        EXPECT_EQ(s.sessionState().setEditableText(atLimit), std::nullopt) << name;
        // Compared as bytes, in memory here and on disk below, so a break swapped for another kind
        // fails even if both look the same on screen.
        EXPECT_EQ(s.prompt().toUtf8(), atLimit.toUtf8()) << name;
        // One second of fake time is more than the save's debounce, so the edit is handed over for
        // writing without any real waiting.
        scheduler.advance(1s);
        EXPECT_EQ(onDisk()->session->editableText.toUtf8(), atLimit.toUtf8()) << name;

        const std::optional<PromptSession> accepted = s.session();
        const std::uint64_t generation = s.sessionGeneration();
        // Over the limit by the size of the break alone, which is one byte for LF and three for
        // LINE SEPARATOR.
        const QString over = atLimit + lineBreak;
        EXPECT_EQ(s.sessionState().setEditableText(over), Issue::PromptTooLarge) << name;
        EXPECT_EQ(s.sessionInputIssue(), Issue::PromptTooLarge) << name;
        EXPECT_EQ(s.session(), accepted) << name;
        EXPECT_EQ(s.sessionGeneration(), generation) << name;
        scheduler.advance(1s);
        // Time has passed since the refusal and the file still has the earlier generation, so the
        // refused edit did not schedule a save of its own.
        EXPECT_EQ(onDisk()->generation, generation) << name;

        // Typing the break at the end through the editor is refused the same way.
        WorkspaceEditorSession& editor = s.sessionState().revisionEditor();
        // The caret is set to the end so that the break is added after the full text, which gives
        // the same oversized text as above.
        editor.select({editor.text().size(), 0});
        EXPECT_FALSE(editor.insertText(lineBreak)) << name;
        EXPECT_EQ(s.session(), accepted) << name;
        // Deleting one character is an accepted keystroke, and it clears the issue.
        EXPECT_TRUE(editor.deleteBackward()) << name;
        EXPECT_EQ(s.prompt(), editor.text()) << name;
        EXPECT_EQ(s.sessionInputIssue(), std::nullopt) << name;
        // Compared with the revision before the two refusals: only the deletion counted, so the
        // difference is exactly one.
        EXPECT_EQ(s.session()->editRevision, accepted->editRevision + 1) << name;
    }
}

TEST_F(WorkspaceSessionTest, EditingRevisesTheSessionAndSavesAfterTheDebounce)
{
    WorkspaceState& s = build();
    EXPECT_EQ(s.sessionState().setEditableText(QString()), std::nullopt);
    EXPECT_FALSE(s.session()) << "an empty text in an empty Workspace makes no session";

    EXPECT_EQ(s.sessionState().setEditableText(QStringLiteral("first")), std::nullopt);
    ASSERT_TRUE(s.session());
    // The first typed text makes the session and is itself an edit, so the revision is 1 and not
    // 0.
    EXPECT_EQ(s.session()->editRevision, 1u);
    EXPECT_EQ(s.session()->provenance, SessionProvenance::typed());
    // Typing leaves originalText empty, unlike opening a text. That is why the restore at the end
    // of this test has nothing to go back to.
    EXPECT_FALSE(s.session()->originalText);
    EXPECT_FALSE(onDisk(false)->session) << "not before the debounce";
    scheduler.advance(1s);
    EXPECT_EQ(onDisk()->session, s.session());

    // An identical text clears a shown issue but is no revision and keeps the agent choice.
    s.sessionState().setEditableText(QString(262'145, QLatin1Char('z')));
    s.run().selectProvider(QStringLiteral("codex"));
    // Taken after the refusal and the choice of agent, so the identical text has to leave exactly
    // this number in place.
    const std::uint64_t generation = s.sessionGeneration();
    EXPECT_EQ(s.sessionState().setEditableText(QStringLiteral("first")), std::nullopt);
    EXPECT_EQ(s.sessionInputIssue(), std::nullopt);
    EXPECT_EQ(s.sessionGeneration(), generation);
    EXPECT_EQ(s.run().selectedProviderID(), QStringLiteral("codex"));

    // A different spelling of the same letters is a different text.
    ASSERT_FALSE(s.sessionState().setEditableText(utf8("caf\u00E9")));
    // A real change of the text drops the chosen agent, while the identical text above kept it.
    EXPECT_EQ(s.run().selectedProviderID(), std::nullopt);
    EXPECT_EQ(s.sessionState().setEditableText(utf8("cafe\u0301")), std::nullopt);
    // "first" was revision 1 and the two spellings are 2 and 3. The oversized text and the
    // repeated one did not count.
    EXPECT_EQ(s.session()->editRevision, 3u);
    EXPECT_EQ(s.prompt(), utf8("cafe\u0301"));

    // Without an original there is nothing to restore.
    EXPECT_FALSE(s.sessionState().canRestoreOriginal());
    // The refused restore also leaves its issue showing, just as a refused edit does.
    EXPECT_EQ(s.sessionState().restoreOriginal(), Issue::InvalidRecords);
    EXPECT_EQ(s.sessionInputIssue(), Issue::InvalidRecords);
    EXPECT_TRUE(s.sessionState().canSaveCurrentAsRecipe());
    EXPECT_FALSE(s.sessionState().canSaveOriginalAsRecipe());
}

TEST_F(WorkspaceSessionTest, RestoringTheOriginalIsAnEditAndIsRefusedWhileQuitting)
{
    WorkspaceState& s = build();
    ASSERT_EQ(s.sessionState().openSession(QStringLiteral("original"), SessionProvenance::quickDraft()).kind, Kind::Opened);
    EXPECT_TRUE(s.sessionState().canRestoreOriginal()) << "also while the texts are equal";
    // The text already equals the original, so restoring succeeds but changes nothing, and the
    // revision stays at 0.
    EXPECT_EQ(s.sessionState().restoreOriginal(), std::nullopt);
    EXPECT_EQ(s.session()->editRevision, 0u);
    ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("changed")));
    EXPECT_EQ(s.sessionState().restoreOriginal(), std::nullopt);
    EXPECT_EQ(s.prompt(), QStringLiteral("original"));
    // The change was revision 1 and the restore is revision 2: restoring goes forward as a new
    // edit and does not bring the old number back.
    EXPECT_EQ(s.session()->editRevision, 2u);

    // After this call the text is frozen. Restoring, setting the text and typing in the editor are
    // each refused, so nothing changes behind the final save.
    s.prepareForTermination();
    EXPECT_EQ(s.sessionState().restoreOriginal(), Issue::InvalidRecords);
    EXPECT_EQ(s.sessionState().setEditableText(QStringLiteral("late")), Issue::InvalidRecords);
    EXPECT_FALSE(s.sessionState().canSaveCurrentAsRecipe());
    EXPECT_FALSE(s.sessionState().canSaveOriginalAsRecipe());
    s.sessionState().revisionEditor().select({0, 0});
    EXPECT_FALSE(s.sessionState().revisionEditor().insertText(QStringLiteral("x")));
    EXPECT_EQ(s.prompt(), QStringLiteral("original"));
}

TEST_F(WorkspaceSessionTest, AtTheLastGenerationTheEditorRefusesEveryKeystroke)
{
    WorkspaceState& s = build();
    ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("text")));
    WorkspaceStateTesting::setGeneration(s, WorkspaceState::kMaximumGeneration);
    const std::optional<PromptSession> before = s.session();
    // The caret goes to the end of the four letters, so the refused keystroke would give the same
    // "text!" that is then tried directly.
    s.sessionState().revisionEditor().select({4, 0});
    EXPECT_FALSE(s.sessionState().revisionEditor().insertText(QStringLiteral("!")));
    // The editor only answers false. The reason is found in the state's input issue, which is the
    // same one that setEditableText() returns.
    EXPECT_EQ(s.sessionInputIssue(), Issue::RevisionExhausted);
    EXPECT_EQ(s.sessionState().setEditableText(QStringLiteral("text!")), Issue::RevisionExhausted);
    EXPECT_EQ(s.session(), before);
}

TEST_F(WorkspaceSessionTest, ChoosingAnImproveTargetTakesOnlyEligibleTargets)
{
    WorkspaceState& s = build();
    const QList<ImprovementTarget> eligible = settings->eligibleImprovementTargets();
    ASSERT_FALSE(eligible.isEmpty());
    // Starts from no choice, so that finding the first target afterwards proves the selection
    // worked and was not simply the default.
    s.improve().selectImprovementTarget(std::nullopt);
    s.improve().selectImprovementTarget(eligible.front().id);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, eligible.front().id);
    s.improve().selectImprovementTarget(Uuid::generate());
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, eligible.front().id) << "an unknown target is no choice";

    // Clearing the choice also clears what the last Improve failure offered.
    WorkspaceStateTesting::showEverything(s);
    s.improve().selectImprovementTarget(std::nullopt);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, std::nullopt);
    EXPECT_FALSE(s.improve().improvementRecovery());
    EXPECT_EQ(s.improve().unavailableImprovementTargetReason(), std::nullopt);
    EXPECT_EQ(s.improve().improvementExecutionGuidance(),
              QStringLiteral("Choose an available agent or set up an agent before improving."));

    // While quitting nothing is chosen.
    s.prepareForTermination();
    // Tries each eligible target in turn. The choice was cleared above, so any selection that got
    // through would show in the final check.
    for (const ImprovementTarget& target : settings->eligibleImprovementTargets()) {
        s.improve().selectImprovementTarget(target.id);
    }
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, std::nullopt);
}

// Each screen points at a request or a submission by id. The id alone is not enough: the
// submission it leads to must also be of that screen's action, or the screen shows nothing.
TEST_F(WorkspaceSessionTest, AScreenShowsOnlyASubmissionOfItsOwnAction)
{
    PromptSession session = *PromptSession::create(QStringLiteral("text"), SessionProvenance::typed(),
                                                   Uuid::generate(), at(0));
    // Adds one submission with the given number of results to the session above, which it captures
    // by reference. It must run before the session is copied into the state, and it returns the
    // ids the cases point with.
    const auto answered = [&](SessionAction action, int results) {
        const SessionSubmission submission =
            *session.addSubmission(action, std::nullopt, std::nullopt, Uuid::generate(), at(1));
        QList<Uuid> requests;
        for (int index = 0; index < results; ++index) {
            SessionResult result;
            result.requestID = Uuid::generate();
            result.submissionID = submission.id;
            result.createdAt = at(1);
            EXPECT_TRUE(session.addResult(result));
            requests.append(result.requestID);
        }
        return std::pair(submission.id, requests);
    };
    const auto [run, runRequests] = answered(SessionAction::Run, 1);
    const auto [compare, compareRequests] = answered(SessionAction::Compare, 2);
    const auto [coach, coachRequests] = answered(SessionAction::Coach, 1);

    struct Case {
        const char* why;
        SessionAction action;
        // Run, Improve and Coach point at a request, while Compare and the Split Test point at a
        // whole submission, because they show several results together.
        std::optional<Uuid> run, improve, coach, compare, test;
        std::optional<Uuid> shown;
        qsizetype results;
    };
    // For example, the second row gives the Run screen a Compare request that is in the session.
    // It is found, but its submission is a Compare, so no submission and 0 results are expected.
    const std::vector<Case> cases = {
        {"a Run result", SessionAction::Run, runRequests[0], {}, {}, {}, {}, run, 1},
        {"a Compare result named as the Run's", SessionAction::Run, compareRequests[1], {}, {}, {}, {}, {}, 0},
        {"an unknown request", SessionAction::Run, Uuid::generate(), {}, {}, {}, {}, {}, 0},
        {"a Compare submission", SessionAction::Compare, {}, {}, {}, compare, {}, compare, 2},
        {"a Run submission named as the Split Test's", SessionAction::SplitTests, {}, {}, {}, {}, run, {}, 0},
        {"a Coach result", SessionAction::Coach, {}, {}, coachRequests[0], {}, {}, coach, 1},
        {"a Coach result named as the Improve candidate", SessionAction::Improve, {}, coachRequests[0], {}, {}, {}, {}, 0},
    };
    WorkspaceState& s = build();
    for (const Case& test : cases) {
        // Sets the session anew for each row, followed by all five pointers, so nothing carries
        // over from the row before.
        WorkspaceStateTesting::setSession(s, session);
        WorkspaceStateTesting::pointScreens(s, test.run, test.improve, test.coach, test.compare, test.test);
        const std::optional<SessionSubmission> shown = s.requests().visibleSubmission(test.action);
        EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, test.shown) << test.why;
        EXPECT_EQ(s.requests().visibleResults(test.action).size(), test.results) << test.why;
    }
    // Without a session nothing is shown.
    EXPECT_FALSE(s.sessionState().clearSession());
    // Points the screens at real ids again after the clear, so the empty answers come from the
    // missing session and not from missing pointers.
    WorkspaceStateTesting::pointScreens(s, runRequests[0], {}, {}, compare, {});
    EXPECT_FALSE(s.requests().visibleSubmission(SessionAction::Run));
    EXPECT_TRUE(s.requests().visibleResults(SessionAction::Compare).isEmpty());
}

// ---- presentation and storage ----

TEST_F(WorkspaceSessionTest, ThePresentationResetClearsWhatTheScreensShowAndNothingElse)
{
    WorkspaceState& s = build();
    // Gives the fields a value other than their start value. Otherwise the rows below would hold
    // even if the reset did nothing.
    WorkspaceStateTesting::showEverything(s);
    const Uuid lineage = s.sessionState().revisionLineageID();
    WorkspaceStateTesting::resetPresentation(s);

    struct Row {
        const char* field;
        // True when the row is as expected. For the rows whose name ends in "kept" that means the
        // value is still there, not that it went away.
        bool cleared;
    };
    // Each row compares with the field's start value, which is not always empty: the coach's
    // baseline score goes back to 30 and the Split Test to its list. A new presentation field
    // needs a row here and a value in showEverything().
    const std::vector<Row> rows = {
        {"revisionLineageID renewed", s.sessionState().revisionLineageID() != lineage},
        {"pendingSessionOpen", !s.sessionState().pendingSessionOpen()},
        {"pendingRevisionReplacement", !s.requests().pendingRevisionReplacement()},
        {"decisionSubmissionIDs", s.requests().decisionSubmissionIDs().empty()},
        {"improveRequestID", !s.improve().improveRequestID()},
        {"liveImproveRequestID", !s.improve().liveImproveRequestID()},
        {"improvementFailureRequestID", !s.improve().improvementFailureRequestID()},
        {"appliedImprovementIDs", s.improve().appliedImprovementIDs().empty()},
        {"improvementPhase", s.improve().improvementPhase() == RunPhase::idle()},
        {"improvementRecovery", !s.improve().improvementRecovery()},
        {"runResultID", !s.run().runResultID()},
        {"compareSubmissionID", !s.compare().compareSubmissionID()},
        {"testSubmissionID", !s.splitTests().testSubmissionID()},
        {"coachResultID", !s.workshop().coachResultID()},
        {"sessionInputIssue", !s.sessionInputIssue()},
        {"selectedProviderID", !s.run().selectedProviderID()},
        {"providerMenuOpen", !s.run().providerMenuOpen()},
        {"runPhase", s.run().runPhase() == RunPhase::idle()},
        {"runText", s.run().runText().isEmpty()},
        {"runCopied", !s.run().runCopied()},
        {"runProviderID", !s.run().runProviderID()},
        {"runTask", !s.run().runTask()},
        {"runRouteDescription", s.run().runRouteDescription().isEmpty()},
        {"compareOutcomes", s.compare().compareOutcomes().empty()},
        {"comparePreferredID", !s.compare().comparePreferredID()},
        {"compareTask", !s.compare().compareTask()},
        {"compareDiffEnabled", !s.compare().compareDiffEnabled()},
        {"testMode", s.splitTests().testMode() == SplitTestsState::TestMode::List},
        {"testOutcomeA", s.splitTests().testOutcomeA() == ProviderOutcome::idle()},
        {"testOutcomeB", s.splitTests().testOutcomeB() == ProviderOutcome::idle()},
        {"testVerdictSlot", !s.splitTests().testVerdictSlot()},
        {"testTask", !s.splitTests().testTask()},
        {"testProviderAID", !s.splitTests().testProviderAID()},
        {"testProviderBID", !s.splitTests().testProviderBID()},
        {"testWasBlind", !s.splitTests().testWasBlind()},
        {"workshopBase", s.workshop().workshopBase().isEmpty()},
        {"coachPhase", s.workshop().coachPhase() == CoachPhase::idle()},
        {"coachBaselineScore", s.workshop().coachBaselineScore() == 30},
        {"coachSuggestions", s.workshop().coachSuggestions().isEmpty()},
        {"appliedSuggestionIDs", s.workshop().appliedSuggestionIDs().isEmpty()},
        {"activeWhy", !s.workshop().activeWhy()},
        // Live work and the user's choices are not the session's presentation.
        {"runToken kept", s.run().runToken().has_value()},
        {"coachToken kept", s.workshop().coachToken().has_value()},
        {"compareSelection kept", !s.compare().compareSelection().isEmpty()},
        {"compareRunning kept", s.compare().compareRunning()},
        {"cancellingImprovements kept", !s.requests().cancellingImprovements().empty()},
        {"openDefaultMenu kept", s.taskDefaults().openDefaultMenu().has_value()},
        {"dismissedSuggestionKey kept", s.taskDefaults().dismissedSuggestionKey().has_value()},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(row.cleared) << row.field;
    }
}

TEST_F(WorkspaceSessionTest, AfterARestartTheScreensShowWhatWasInterrupted)
{
    WorkspaceState& first = build();
    ASSERT_FALSE(first.sessionState().setEditableText(QStringLiteral("Explain the stack trace")));
    const QList<Uuid> started = startRunAndCoach(first);
    ASSERT_EQ(started.size(), 2);
    // Quitting returns no issue. The two requests are still unanswered at this point, so what the
    // next start shows comes from how they were saved.
    EXPECT_FALSE(first.prepareForTermination());

    openStore();  // the application starts again over the same file
    const WorkspaceState& second = build();
    ASSERT_TRUE(second.session());
    EXPECT_EQ(second.prompt(), QStringLiteral("Explain the stack trace"));
    // The ids are those of the requests begun before the restart, so the screens lead back to the
    // same work and not to copies of it.
    EXPECT_EQ(second.run().runResultID(), started[0]);
    EXPECT_EQ(second.run().runPhase(), RunPhase::failed(QStringLiteral("Interrupted before completion.")));
    EXPECT_EQ(second.run().runRouteDescription(), QStringLiteral("restored result"));
    EXPECT_EQ(second.run().runProviderID(), QStringLiteral("claude"));
    EXPECT_EQ(second.workshop().coachResultID(), started[1]);
    EXPECT_EQ(second.workshop().coachPhase(),
              CoachPhase::failed(QStringLiteral(
                  "Interrupted before completion. This request was not resumed. Retry uses the current revision.")));
    EXPECT_EQ(second.workshop().workshopBase(), QStringLiteral("Explain the stack trace"));
    EXPECT_TRUE(second.requests().workspaceRequests().empty()) << "nothing is resumed";
    // The interrupted Run still counts as a result of its submission, so the screen shows it as
    // failed and not as empty.
    EXPECT_EQ(second.requests().visibleResults(SessionAction::Run).size(), 1);
    EXPECT_TRUE(second.requests().visibleResults(SessionAction::Compare).empty());

    // A crash leaves the requests running in the file; the start shows them interrupted all the same.
    state.reset();
    openStore();
    WorkspaceState& third = build();
    ASSERT_FALSE(third.sessionState().setEditableText(QStringLiteral("Again")));
    startRunAndCoach(third);
    // Only flushes and skips prepareForTermination(), so the file keeps the requests as running,
    // the way a crash would leave them.
    EXPECT_FALSE(sessionStore->flush());
    openStore();
    const WorkspaceState& fourth = build();
    EXPECT_EQ(fourth.run().runPhase(), RunPhase::failed(QStringLiteral("Interrupted before completion.")));
    EXPECT_EQ(fourth.workshop().coachPhase().kind, CoachPhase::Kind::Failed);
}

TEST_F(WorkspaceSessionTest, AFailedWriteIsRetriedWithoutTouchingTheSession)
{
    openStore(true);
    WorkspaceState& s = build();
    // Writes fail from before the opening on, so the very first save of this session is the one
    // that goes wrong.
    folder.failing(QStringLiteral("write"), kFakePath);
    // The opening succeeds although its save fails: the session is in place in memory, and the
    // failure is reported by the store's health.
    ASSERT_EQ(s.sessionState().openSession(QStringLiteral("kept"), SessionProvenance::typed()).kind, Kind::Opened);
    sessionStore->flush();
    // Delivers what the store posted about the failed write before its health is read.
    test::drainPostedEvents();
    const StorageIssue failed{Operation::Write, Reason::WriteFailed};
    EXPECT_EQ(sessionStore->storageHealth().issue(), failed);
    EXPECT_EQ(s.prompt(), QStringLiteral("kept"));

    EXPECT_EQ(s.sessionState().retrySessionPersistence(false), failed) << "still failing";
    folder.stopFailing();
    const std::optional<PromptSession> session = s.session();
    const std::uint64_t generation = s.sessionGeneration();
    const Uuid lineage = s.sessionState().revisionLineageID();
    EXPECT_EQ(s.sessionState().retrySessionPersistence(false), std::nullopt);
    EXPECT_EQ(s.session(), session);
    EXPECT_EQ(s.sessionGeneration(), generation);
    EXPECT_EQ(s.sessionState().revisionLineageID(), lineage) << "an ordinary retry leaves the screens alone";
    // Reads the fake folder's bytes directly, to show that the retry really wrote the session and
    // did not merely clear the issue.
    EXPECT_EQ(PromptSessionEnvelope::decode(*folder.file(kFakePath))->session, session);

    s.prepareForTermination();
    EXPECT_EQ(s.sessionState().retrySessionPersistence(false), (StorageIssue{Operation::Write, Reason::UnrepresentableValue}));
}

TEST_F(WorkspaceSessionTest, AProtectedFileIsTakenOverByARetryOrResetWithABackup)
{
    // A session from elsewhere with a finished Run, written while this one was protected.
    PromptSession fromFile = *PromptSession::create(QStringLiteral("from file"), SessionProvenance::typed(),
                                                    Uuid::generate(), at(0));
    const SessionSubmission submission =
        *fromFile.addSubmission(SessionAction::Run, std::nullopt, std::nullopt, Uuid::generate(), at(1));
    SessionResult result;
    result.requestID = Uuid::generate();
    result.submissionID = submission.id;
    result.createdAt = at(1);
    result.status = SessionResultStatus::Completed;
    result.setOutput(QStringLiteral("answer"));
    ASSERT_TRUE(fromFile.addResult(result));

    const StorageIssue confirmationRequired{Operation::Reset, Reason::ConfirmationRequired};
    const StorageIssue generationIssue{Operation::Write, Reason::UnrepresentableValue};
    // Both ways out of the protection must end alike: writable again, a new lineage, and an editor
    // that shows the present text with no undo history.
    for (const bool byReset : {false, true}) {
        // Written before the store opens. The store cannot decode it and protects the file, so the
        // damaged bytes are not overwritten by an ordinary save.
        writeFile("not json");
        openStore();
        WorkspaceState& s = build();
        ASSERT_TRUE(sessionStore->isWriteProtected());
        ASSERT_FALSE(s.sessionState().setEditableText(QStringLiteral("typed while protected")));
        // A value that neither path would produce by itself: the reload has to bring back done(0)
        // and the reset has to give idle, so a leftover done(3) would be noticed.
        WorkspaceStateTesting::setBoards(s, {}, RunPhase::done(3), CoachPhase::idle());
        s.sessionState().revisionEditor();
        const Uuid lineage = s.sessionState().revisionLineageID();

        if (!byReset) {
            // Without consent to discard, a retry is refused, because taking over the file would
            // lose what was typed while it was protected.
            EXPECT_EQ(s.sessionState().retrySessionPersistence(false), (StorageIssue{Operation::Read, Reason::DiscardRequired}));
            EXPECT_EQ(s.prompt(), QStringLiteral("typed while protected"));
            // Replaces the damaged bytes with a readable envelope at generation 7 while the store
            // is still protected. The agreed retry then reads this file, and the typed text gives
            // way to it.
            writeFile(PromptSessionEnvelope(fromFile, 7).boundedData()->data);
            EXPECT_EQ(s.sessionState().retrySessionPersistence(true), std::nullopt);
            // The reloaded session is shown from scratch, its Run restored.
            EXPECT_EQ(s.session(), fromFile);
            EXPECT_EQ(s.sessionGeneration(), sessionStore->generation());
            EXPECT_EQ(s.run().runPhase(), RunPhase::done(0));
            EXPECT_EQ(s.run().runText(), QStringLiteral("answer"));
        } else {
            const std::optional<PromptSession> before = s.session();
            // The first argument is the consent to reset. Without it the call only answers that
            // confirmation is needed and leaves the session and the lineage alone.
            EXPECT_EQ(s.sessionState().resetSessionPersistence(false, false), confirmationRequired);
            EXPECT_EQ(s.session(), before);
            EXPECT_EQ(s.sessionState().revisionLineageID(), lineage);
            EXPECT_EQ(s.sessionState().resetSessionPersistence(true, false), std::nullopt);
            EXPECT_FALSE(s.session()) << "the reset file holds no session";
            EXPECT_EQ(s.sessionGeneration(), sessionStore->generation());
            EXPECT_EQ(s.run().runPhase(), RunPhase::idle()) << "every screen starts empty";
            QFile backup(sessionPath() + QStringLiteral(".recovery"));
            ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
            // The recovery copy holds the damaged file byte for byte, not a repaired version of
            // it.
            EXPECT_EQ(backup.readAll(), QByteArray("not json"));
        }
        EXPECT_FALSE(sessionStore->isWriteProtected());
        EXPECT_NE(s.sessionState().revisionLineageID(), lineage);
        EXPECT_EQ(s.sessionState().revisionEditor().text(), s.prompt());
        EXPECT_FALSE(s.sessionState().revisionEditor().canUndo());

        WorkspaceStateTesting::setGeneration(s, WorkspaceState::kMaximumGeneration);
        // Even with both confirmations given, a reset at the last generation is refused, as there
        // is no next generation to write.
        EXPECT_EQ(s.sessionState().resetSessionPersistence(true, true), generationIssue);
        // Removes the copy so that the next round's reset does not meet an earlier one, which
        // would need a confirmation of its own.
        QFile::remove(sessionPath() + QStringLiteral(".recovery"));
    }
}


// The storage bar's recovery over a damaged file: a reset keeps a verified
// recovery copy of it, a second damaged file asks before that copy is
// replaced, and a clear takes the session and its copy away.
TEST_F(WorkspaceSessionTest, RecoveryKeepsTheDamagedFileAndAsksBeforeReplacingItsCopy)
{
    const QString recoveryPath = sessionPath() + QStringLiteral(".recovery");
    // Gives nullopt for a file that cannot be opened, which is different from an empty one. The
    // last check uses this to show that the copy is gone.
    const auto fileBytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
    };
    QFile::remove(recoveryPath);

    writeFile("not json");
    openStore();
    WorkspaceState& first = build();
    ASSERT_TRUE(sessionStore->isWriteProtected());
    // The flag says whether an existing recovery copy may be replaced. There is none yet, so false
    // is enough for this reset to go through.
    const WorkspaceRecoveryOutcome reset = performWorkspaceRecovery(WorkspaceRecoveryOperation::reset(false), first);
    EXPECT_EQ(reset.issue, std::nullopt);
    EXPECT_EQ(reset.feedback, QStringLiteral("A verified recovery copy was created and the workspace was reset."));
    EXPECT_FALSE(reset.asksToReplaceRecoveryCopy);
    EXPECT_EQ(fileBytes(recoveryPath), QByteArray("not json"));
    EXPECT_FALSE(sessionStore->isWriteProtected());

    writeFile("{ damaged again");
    // Opening the store again destroys the state that "first" refers to, so only "second" may be
    // used from here on.
    openStore();
    WorkspaceState& second = build();
    ASSERT_TRUE(sessionStore->isWriteProtected());
    const WorkspaceRecoveryOutcome asked = performWorkspaceRecovery(WorkspaceRecoveryOperation::reset(false), second);
    EXPECT_EQ(asked.issue, (StorageIssue{StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired}));
    EXPECT_TRUE(asked.asksToReplaceRecoveryCopy);
    EXPECT_EQ(asked.feedback,
              QStringLiteral("An existing recovery copy needs separate confirmation before replacement."));
    EXPECT_EQ(fileBytes(recoveryPath), QByteArray("not json")) << "the first copy stays until replacing is confirmed";
    // Asking changes nothing: the damaged file is still protected, so the same reset can be
    // repeated with consent.
    EXPECT_TRUE(sessionStore->isWriteProtected());

    const WorkspaceRecoveryOutcome replaced =
        performWorkspaceRecovery(WorkspaceRecoveryOperation::reset(true), second);
    EXPECT_EQ(replaced.issue, std::nullopt);
    EXPECT_EQ(fileBytes(recoveryPath), QByteArray("{ damaged again"));

    ASSERT_FALSE(second.sessionState().setEditableText(QStringLiteral("typed after the reset")));
    const WorkspaceRecoveryOutcome cleared = performWorkspaceRecovery(WorkspaceRecoveryOperation::clear(), second);
    EXPECT_EQ(cleared.issue, std::nullopt);
    EXPECT_EQ(cleared.feedback, QStringLiteral("Workspace content and recovery copy were cleared."));
    EXPECT_FALSE(second.session());
    EXPECT_EQ(fileBytes(recoveryPath), std::nullopt);
}

// A clear whose flush fails is a failed clear, even when the clear itself
// answered nothing.
TEST_F(WorkspaceSessionTest, AClearThatCannotBeFlushedIsReportedAsFailed)
{
    openStore(true);
    WorkspaceState& s = build();
    ASSERT_EQ(s.sessionState().openSession(QStringLiteral("kept"), SessionProvenance::typed()).kind, Kind::Opened);
    // Writes begin to fail only after the session is open, so there is a session to clear and a
    // clear that cannot reach the file.
    folder.failing(QStringLiteral("write"), kFakePath);
    const WorkspaceRecoveryOutcome cleared = performWorkspaceRecovery(WorkspaceRecoveryOperation::clear(), s);
    ASSERT_TRUE(cleared.issue);
    EXPECT_EQ(cleared.feedback, QStringLiteral("Workspace deletion could not be verified. Retry to verify the latest "
                                               "storage state before relying on deletion."));
}

// A session read from a folder that cannot be written: the storage bar offers
// nothing that would change the file and names the folder; asked all the
// same, each recovery is refused in the folder's words and changes nothing.
// A clear would come back at the next start, a retry would only read the
// same file again and never "complete".
TEST_F(WorkspaceSessionTest, AReadOnlyFolderOffersNoRecoveryAndRefusesOneNamingTheFolder)
{
    // The folder starts without a session file, and the last check expects that none has appeared.
    folder.startWith(kFakePath, std::nullopt);
    // Built by hand because openStore() only knows the writable operations. build() finds this
    // store already set and uses it.
    sessionStore = std::make_unique<PromptSessionStore>(
        kFakePath, folder.readOnlyOperations<SessionFileOperations>(), StorageHealth::Mode::Persistent, &scheduler,
        std::function<void(std::function<void()>)>(), &clock);
    WorkspaceState& s = build();
    ASSERT_EQ(s.sessionState().openSession(QStringLiteral("typed here"), SessionProvenance::typed()).kind,
              Kind::Opened);

    // Put together from the store's own answers. The folder given last is what the detail text and
    // its chmod advice name.
    const WorkspaceStorageStatus status{sessionStore->storageHealth(), sessionStore->isWriteProtected(), std::nullopt,
                                        sessionStore->readOnlyFolder()};
    EXPECT_FALSE(status.canRetry());
    EXPECT_FALSE(status.canReset());
    EXPECT_FALSE(status.canClear());
    EXPECT_EQ(status.detail(), QStringLiteral("Scrivlet cannot write to its data folder /data: the workspace shown is "
                                              "read from it, and what changes here is kept for this session only. To "
                                              "change that, make the folder writable with chmod u+w /data and start "
                                              "Scrivlet again."));

    // Retry and reset are asked with their consent already given, so a refusal can only come from
    // the folder and not from a missing confirmation.
    const struct {
        WorkspaceRecoveryOperation operation;
        QString title;
    } asked[] = {
        {WorkspaceRecoveryOperation::clear(), QStringLiteral("Clear Session")},
        {WorkspaceRecoveryOperation::retry(true), QStringLiteral("Retry")},
        {WorkspaceRecoveryOperation::reset(true), QStringLiteral("Reset with Recovery Copy")},
    };
    for (const auto& row : asked) {
        SCOPED_TRACE(row.title.toStdString());
        const WorkspaceRecoveryOutcome outcome = performWorkspaceRecovery(row.operation, s);
        EXPECT_TRUE(outcome.issue);
        EXPECT_EQ(outcome.feedback, row.title + QStringLiteral(" cannot run: Scrivlet cannot write to its data folder "
                                                               "/data. To let it, make the folder writable with "
                                                               "chmod u+w /data and start Scrivlet again."));
        EXPECT_EQ(s.prompt(), QStringLiteral("typed here")) << "nothing was cleared or reloaded";
    }
    // Pushes out any write that might still be waiting, so the check that the folder was only read
    // also covers delayed saves.
    sessionStore->flush();
    test::drainPostedEvents();
    EXPECT_TRUE(folder.onlyRead());
    EXPECT_FALSE(folder.file(kFakePath));
}

// Kept in memory alone, the session has no file: a retry or reset is refused
// as storage that is unavailable, never "completed", while a clear of what
// memory holds is whole and says so, even where the store's health stays
// failed as unavailable (no data folder).
TEST_F(WorkspaceSessionTest, InMemoryAloneAClearIsWholeAndARetryOrResetIsRefused)
{
    sessionStore = PromptSessionStore::makeMemoryOnly();
    WorkspaceState& s = build();
    ASSERT_EQ(s.sessionState().openSession(QStringLiteral("typed here"), SessionProvenance::typed()).kind,
              Kind::Opened);
    // No protection and no read-only folder are passed, so it is the store's health alone that
    // rules out a retry and a reset here.
    const WorkspaceStorageStatus status{sessionStore->storageHealth(), false, std::nullopt};
    EXPECT_FALSE(status.canRetry());
    EXPECT_FALSE(status.canReset());
    EXPECT_TRUE(status.canClear()) << "nothing is kept anywhere to come back";
    for (const WorkspaceRecoveryOperation& operation :
         {WorkspaceRecoveryOperation::retry(true), WorkspaceRecoveryOperation::reset(true)}) {
        const WorkspaceRecoveryOutcome outcome = performWorkspaceRecovery(operation, s);
        // Consent was given, so the refusal is about the storage itself. The issue names a write
        // as unavailable, and the session in memory stays as it was.
        EXPECT_EQ(outcome.issue, (StorageIssue{Operation::Write, Reason::Unavailable}));
        EXPECT_EQ(outcome.feedback,
                  QStringLiteral("Workspace storage is unavailable. Changes are kept for this session only."));
        EXPECT_EQ(s.prompt(), QStringLiteral("typed here"));
    }
    const WorkspaceRecoveryOutcome cleared = performWorkspaceRecovery(WorkspaceRecoveryOperation::clear(), s);
    EXPECT_EQ(cleared.issue, std::nullopt);
    EXPECT_EQ(cleared.feedback, QStringLiteral("Workspace content and recovery copy were cleared."));
    EXPECT_FALSE(s.session());

    // Where the health stays failed as unavailable, that is where the store
    // stands, not what the clear did.
    state.reset();
    folder.startWith(kFakePath, std::nullopt);
    sessionStore = std::make_unique<PromptSessionStore>(
        kFakePath, folder.readOnlyOperations<SessionFileOperations>(), StorageHealth::Mode::Persistent, &scheduler,
        std::function<void(std::function<void()>)>(), &clock);
    WorkspaceState& failed = build();
    ASSERT_EQ(failed.sessionState().openSession(QStringLiteral("typed here"), SessionProvenance::typed()).kind,
              Kind::Opened);
    // Makes sure that the health really is failed before the clear. Otherwise a clear without an
    // issue would say nothing about this situation.
    ASSERT_EQ(sessionStore->storageHealth().issue(), (StorageIssue{Operation::Read, Reason::Unavailable}));
    // Calls perform() directly, because performWorkspaceRecovery() refuses a clear over a
    // read-only folder up front. What is checked is the clear's own answer, which must not pick up
    // the store's standing issue.
    EXPECT_EQ(WorkspaceRecoveryOperation::clear().perform(failed), std::nullopt);
    EXPECT_FALSE(failed.session());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
