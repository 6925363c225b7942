/*
 * Checks the history store from three sides: its lists and signals in memory, the lines it logs,
 * and the rows in the SQLite file as a second connection sees them. A store call changes memory or
 * queues database work, and settle() runs that work followed by the main-thread steps it posted,
 * so assertions before settle() look at the time between a call and its commit. Rows, triggers and
 * broken metadata written straight in SQL bring about failures and limits that store calls alone
 * would not. The file outlives a store, so loops that reopen it for each case close the store and
 * delete the entries at the end of a round.
 */
#include "stores/HistoryStore.h"

#include "stores/DatabaseStoreCore.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using State = HistoryStore::ResponseLoadState;

const StorageIssue kReadFailure{Operation::Read, Reason::DatabaseFailure};
const StorageIssue kWriteFailure{Operation::Write, Reason::DatabaseFailure};
const StorageIssue kOpenFailure{Operation::Open, Reason::DatabaseFailure};
// Complete messages, because lines() counts only log lines that equal them exactly.
const QString kReadLine = QStringLiteral("History storage issue: read/databaseFailure");
const QString kWriteLine = QStringLiteral("History storage issue: write/databaseFailure");
// An entry whose group metadata cannot be decoded; such a row ends a whole read.
const QString kDamagedEntry = QStringLiteral(
    "INSERT INTO prompt_stubs VALUES (%1, 'alpha damaged', NULL, NULL, 1, 1);"
    "INSERT INTO palette_stub_metadata VALUES (%1, 'broken', NULL, NULL, NULL)");

// The identifier is new on each call, so a test that compares metadata later has to keep the
// returned value.
HistoryGroupMetadata group()
{
    return HistoryGroupMetadata{Uuid::generate(), QStringLiteral("Tighten"), QStringLiteral("shorter"), std::nullopt};
}

// The defaults describe a complete response, the kind that can be kept; either flag makes it one
// that cannot.
HistoryResponseMetadata target(bool incomplete = false, bool truncated = false)
{
    HistoryResponseMetadata metadata;
    metadata.targetID = Uuid::generate();
    metadata.targetName = QStringLiteral("Primary");
    metadata.incomplete = incomplete;
    metadata.truncated = truncated;
    return metadata;
}

// Building the response outside the store gives the test its identifier in advance. The creation
// time is fixed and does not follow the test clock. An error that is present but empty still
// counts as an error, unlike std::nullopt.
StubResponse paletteResponse(const Uuid& stubID, QString text, std::optional<HistoryResponseMetadata> metadata,
                             std::optional<QString> error = std::nullopt)
{
    StubResponse response;
    response.id = Uuid::generate();
    response.stubID = stubID;
    response.text = std::move(text);
    response.createdAt = Date(800'000'000.0);
    response.error = std::move(error);
    response.paletteMetadata = std::move(metadata);
    return response;
}

// The file holds identifiers in upper case and SQLite compares text case-sensitively by default,
// so a lower-case literal would match no row.
QString quoted(const Uuid& id)
{
    return QStringLiteral("'%1'").arg(id.upperText());
}

// Every test gets its own history.sqlite; a second connection on the same
// file stands in for damage or a failing disk between the store's
// operations, always while the store's queue is idle.
class HistoryStoreTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    test::LogCapture logs;

    QString path() const { return home.path() + QStringLiteral("/history.sqlite"); }

    // A new connection for each call, closed when the returned pointer goes. A failed open is
    // recorded and gives null.
    std::unique_ptr<SQLiteDatabase> connection()
    {
        auto db = SQLiteDatabase::open(path());
        EXPECT_TRUE(db.has_value()) << (db ? std::string() : describe(db.error()).toStdString());
        return db ? std::move(*db) : nullptr;
    }

    // Mode and initial issue are passed in, not worked out from the file, so a test can claim any
    // starting health. The clock is the fixture's, which lets tests decide the creation times.
    std::unique_ptr<HistoryStore> open(std::optional<StorageIssue> initialIssue = std::nullopt)
    {
        return std::make_unique<HistoryStore>(connection(), StorageHealth::Mode::Persistent, initialIssue, clock);
    }

    // The connection closes on return, so damage or a trigger is in the file before the store's
    // next operation. A failing statement ends this helper, not the test.
    void sql(const QString& statement)
    {
        auto db = connection();
        const auto ran = db->run(statement.toStdString());
        ASSERT_TRUE(ran.has_value()) << describe(ran.error()).toStdString();
    }

    std::int64_t number(const QString& query)
    {
        auto db = connection();
        // Declared after the connection and therefore destroyed before it. The query has to yield
        // a row, as COUNT(*) does even when nothing matches.
        auto statement = db->prepare(query.toStdString());
        EXPECT_TRUE(statement.has_value());
        const auto row = statement->step();
        EXPECT_TRUE(row.has_value() && *row);
        return statement->int64(0);
    }

    std::optional<QString> text(const QString& query)
    {
        auto db = connection();
        auto statement = db->prepare(query.toStdString());
        EXPECT_TRUE(statement.has_value());
        const auto row = statement->step();
        EXPECT_TRUE(row.has_value() && *row);
        return statement->string(0);
    }

    // Runs every queued item and then the main-thread steps it posted.
    static std::optional<StorageIssue> settle(HistoryStore& store)
    {
        // The flush has to come first: the queued work posts the main-thread steps that the next
        // line runs. The returned issue is therefore taken before those steps, and work that such
        // a step queues is not covered by this flush.
        const auto issue = store.flush();
        test::drainPostedEvents();
        return issue;
    }

    // `count` entries written straight to the file, created_at 1000 + i
    // seconds since 1970 unless `createdAt` fixes one time for all.
    void seed(int count, std::optional<double> createdAt = std::nullopt)
    {
        // A fixed time is printed with three decimals and no exponent, so 5 becomes 5.000.
        // Otherwise the text is an SQL expression worked out for each row: entry 1 gets 1001,
        // entry 3 gets 1003, and the highest index is the newest.
        const QString time = createdAt ? QString::number(*createdAt, 'f', 3) : QStringLiteral("1000 + i");
        // The recursion counts from 1 up to `count`, which must be at least 1 because the first
        // row is produced unconditionally.
        sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ")
            + QString::number(count)
            + QStringLiteral(") INSERT INTO prompt_stubs (id, text, display_name, instruction_id, created_at, "
                             "updated_at) SELECT printf('00000000-0000-4000-8000-%012d', i), 'seed ' || i, NULL, "
                             "NULL, ")
            + time + QStringLiteral(", ") + time + QStringLiteral(" FROM n"));
    }

    static Uuid seededID(int index)
    {
        // Has to pad like the printf in seed(): index 11 ends in 000000000011.
        return *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')));
    }

    int lines(const QString& line) const { return static_cast<int>(logs.messages().count(line)); }
    int storageLines() const
    {
        // Matches part of a message, so unlike lines() it counts storage issues of any kind.
        return static_cast<int>(logs.messages().filter(QStringLiteral("History storage issue")).size());
    }
};

// ---- construction and fallback ----

TEST_F(HistoryStoreTest, EntriesWrittenInOneRunAreReadNewestFirstInTheNext)
{
    Uuid first;
    Uuid second;
    {
        auto store = open();
        // Leading spaces and the line ending are deliberate: the text has to come back unchanged,
        // neither trimmed nor normalised.
        first = store->beginStub(QStringLiteral("  first\r\n"), Uuid::generate(), std::nullopt);
        // Separates the creation times, so the order after reopening rests on time and not on a
        // tie.
        clock.advance(1s);
        second = store->beginStub(QStringLiteral("second"), std::nullopt, group());
        EXPECT_EQ(settle(*store), std::nullopt);
        EXPECT_EQ(store->storageHealth(),
                  StorageHealth(StorageHealth::Mode::Persistent, StorageHealth::State::saved()));
    }
    auto reopened = open();
    // Read without settling: the entries are there as soon as the constructor returns.
    const auto before = reopened->stubs();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].id, second);
    EXPECT_TRUE(before[0].paletteMetadata.has_value());
    EXPECT_EQ(before[1].id, first);
    EXPECT_EQ(before[1].text, QStringLiteral("  first\r\n"));
    EXPECT_EQ(before[1].createdAt, Date(800'000'000.0));
}

TEST_F(HistoryStoreTest, AFailedFirstReadStartsEmptyWithTheFirstIssueLatched)
{
    struct Case {
        std::string name;
        std::optional<StorageIssue> initial;
        StorageIssue expected;
    };
    const std::vector<Case> cases = {
        {"no initial issue", std::nullopt, kReadFailure},
        {"the initial issue stays first", kOpenFailure, kOpenFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture of its own for each case, so the line count below starts from zero.
        test::LogCapture capture;
        auto db = SQLiteDatabase::open(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.has_value());
        // The damage goes in before the store takes the connection. A second connection to
        // ":memory:" would open a different, empty database.
        ASSERT_TRUE((*db)->run(kDamagedEntry.arg(quoted(Uuid::generate())).toStdString()));
        HistoryStore store(std::move(*db), StorageHealth::Mode::Persistent, c.initial, clock);
        EXPECT_TRUE(store.stubs().empty());
        EXPECT_EQ(store.storageHealth().issue(), c.expected);
        // The read failure is logged in both cases, even where the earlier open failure remains
        // the issue that the health shows.
        EXPECT_EQ(capture.messages().filter(QStringLiteral("History storage issue")), QStringList{kReadLine});
        // Everything else keeps working in memory.
        const Uuid begun = store.beginStub(QStringLiteral("later"), std::nullopt, std::nullopt);
        EXPECT_TRUE(store.canAppend(begun));
        // The entry just begun is written successfully, and that success does not clear the
        // latched issue.
        EXPECT_EQ(settle(store), c.expected);
        EXPECT_EQ(store.storageHealth().issue(), c.expected);
    }
}

TEST_F(HistoryStoreTest, TheInMemoryFallbackWorksFullyAndReportsItsOpenIssue)
{
    auto db = SQLiteDatabase::open(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.has_value());
    HistoryStore store(std::move(*db), StorageHealth::Mode::MemoryOnly, kOpenFailure, clock);
    EXPECT_EQ(store.storageHealth(),
              StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::failed(kOpenFailure)));

    const Uuid id = store.beginStub(QStringLiteral("draft"), std::nullopt, std::nullopt);
    store.appendResponse(id, QStringLiteral("better draft"), std::nullopt, QStringLiteral("Tighten"), 1200);
    // Upper case against the stored "better draft": the match ignores case, and it is found in a
    // response, not in the entry's own text.
    store.search(QStringLiteral("BETTER"));
    store.loadResponses(id);
    EXPECT_EQ(settle(store), kOpenFailure);

    ASSERT_EQ(store.searchResults().size(), 1u);
    EXPECT_EQ(store.searchResults()[0].id, id);
    EXPECT_EQ(store.responseLoadStates().at(id), State::loaded());
    ASSERT_EQ(store.responses().at(id).size(), 1u);
    EXPECT_EQ(store.responses().at(id)[0].durationMs, 1200);
    EXPECT_EQ(store.storageHealth().issue(), kOpenFailure);
    // The open issue was handed to the store, which shows it in its health but does not log it
    // again.
    EXPECT_EQ(storageLines(), 0);
}

// A data folder that can be read but not written: the history there is
// shown from a copy in memory, new entries join it for the run, and the file
// is never written.
TEST_F(HistoryStoreTest, ACopyOfAFileInAReadOnlyFolderShowsItsEntriesAndWritesNothing)
{
    seed(2);
    // The raw bytes are kept so that the end of the test can show the file untouched, not merely
    // equal in its rows.
    const auto before = readFile(path(), 1 << 20);
    ASSERT_TRUE(before);
    auto db = SQLiteDatabase::openCopyInMemory(path());
    ASSERT_TRUE(db) << describe(db.error()).toStdString();
    // Has to be worked out before the connection is moved into the store on the way to its
    // constructor.
    const DatabaseStoreCore::Keeping keeping = DatabaseStoreCore::keeping(**db);
    const StorageIssue unavailable{StorageIssue::Operation::Open, StorageIssue::Reason::Unavailable};
    HistoryStore store(std::move(*db), keeping.mode, keeping.initialIssue, clock);
    EXPECT_EQ(store.storageHealth(),
              StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::failed(unavailable)));
    ASSERT_EQ(store.stubs().size(), 2u);
    // seed() gives entry 2 the time 1002 against 1001 for entry 1, so it is listed first.
    EXPECT_EQ(store.stubs()[0].id, seededID(2));

    const Uuid id = store.beginStub(QStringLiteral("this run"), std::nullopt, std::nullopt);
    store.appendResponse(id, QStringLiteral("kept in memory"), std::nullopt, QStringLiteral("Tighten"), 5);
    EXPECT_EQ(settle(store), unavailable);
    // Two copied entries and the one begun in this run; the new one exists in memory only.
    EXPECT_EQ(store.stubs().size(), 3u);
    EXPECT_EQ(readFile(path(), 1 << 20), before);
}

TEST_F(HistoryStoreTest, DestroyingTheStoreStillWritesWhatIsQueuedButRunsNoMainThreadStep)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
    const StubResponse response = paletteResponse(id, QStringLiteral("kept"), target());
    ASSERT_TRUE(store->appendPaletteResponse(response));
    int completions = 0;
    // The keep, rename, search and load are queued and deliberately not settled, so their
    // main-thread steps are still outstanding when the store goes.
    store->keepResponse(id, response.id, [&](bool) { ++completions; });
    store->renameStub(id, QStringLiteral("named"));
    store->search(QString());
    store->loadResponses(id);
    int notices = 0;
    for (const auto signal : {&HistoryStore::stubsChanged, &HistoryStore::responsesChanged,
                              &HistoryStore::responseLoadStatesChanged, &HistoryStore::searchResultsChanged,
                              &HistoryStore::searchStateChanged, &HistoryStore::storageHealthChanged}) {
        // Connected after the calls above, so the signals they sent directly are not counted and a
        // notice can only come from the destruction or later.
        QObject::connect(store.get(), signal, [&] { ++notices; });
    }
    store.reset();
    test::drainPostedEvents();
    // A completion or signal after this point would reach into a store that no longer exists, so
    // the steps are dropped instead of run.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(notices, 0);

    auto rows = connection()->queryStubs();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, id);
    EXPECT_EQ((*rows)[0].displayName, QStringLiteral("named"));
    ASSERT_TRUE((*rows)[0].paletteMetadata.has_value());
    // The queued writes did reach the file, although the callback that would have reported the
    // keep never ran.
    EXPECT_EQ((*rows)[0].paletteMetadata->keptResponseID, response.id);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM stub_responses WHERE id = %1").arg(quoted(response.id))), 1);
}

TEST_F(HistoryStoreTest, AFailedEntryOrResponseWriteKeepsMemoryAndFailsTheHealthOnce)
{
    struct Case {
        std::string name;
        QString table;  // the table whose inserts are refused
        bool response;  // else the entry itself is refused
    };
    for (const Case& c : {Case{"entry", QStringLiteral("prompt_stubs"), false},
                          Case{"response", QStringLiteral("stub_responses"), true}}) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        auto store = open();
        Uuid id;
        if (c.response) {
            id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
            // The entry must be in the file before the trigger is installed, so that the
            // response's insert is the only write under test.
            ASSERT_EQ(settle(*store), std::nullopt);
        }
        // The trigger is stored in the database file, so the store's own connection meets it too
        // and its next insert into the table is aborted.
        sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'x'); END")
                .arg(c.table));
        std::vector<StorageHealth::State> states;
        // Connected only now, to leave the changes from the setup out of the recorded states.
        QObject::connect(store.get(), &HistoryStore::storageHealthChanged,
                         [&] { states.push_back(store->storageHealth().state()); });

        if (c.response) {
            store->appendResponse(id, QStringLiteral("answer"), std::nullopt, std::nullopt, 10);
        } else {
            // The group adds a metadata row to the same entry, yet the refused write still counts
            // as a single failure.
            id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
        }
        EXPECT_EQ(settle(*store), kWriteFailure);
        // One step to saving and one to failed: the failure is not announced twice.
        EXPECT_EQ(states,
                  (std::vector<StorageHealth::State>{StorageHealth::State::saving(),
                                                     StorageHealth::State::failed(kWriteFailure)}));
        EXPECT_EQ(capture.messages().filter(QStringLiteral("History storage issue")), QStringList{kWriteLine});
        // The refused entry is still open for responses, because memory was updated before the
        // write was tried and is not rolled back.
        EXPECT_TRUE(store->canAppend(id));
        if (c.response) {
            ASSERT_EQ(store->responses().at(id).size(), 1u);
            EXPECT_EQ(store->responses().at(id)[0].text, QStringLiteral("answer"));
        }
        store.reset();
        // The trigger has to go along with the rows, or the next case would be refused at the
        // wrong table.
        sql(QStringLiteral("DROP TRIGGER refuse; DELETE FROM prompt_stubs"));
    }
}

// ---- beginning entries and the 500 limit ----

TEST_F(HistoryStoreTest, ANewEntryIsListedAndAppendableBeforeItsRowIsWritten)
{
    auto store = open();
    int changes = 0;
    QObject::connect(store.get(), &HistoryStore::stubsChanged, [&] { ++changes; });
    const auto metadata = group();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, metadata);

    // The signal is sent before beginStub returns; nothing has been settled yet.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(store->canAppend(id));
    ASSERT_FALSE(store->stubs().empty());
    const PromptStub& stub = store->stubs().front();
    EXPECT_EQ(stub.id, id);
    EXPECT_EQ(stub.createdAt, clock.now());
    EXPECT_EQ(stub.updatedAt, clock.now());
    EXPECT_EQ(stub.paletteMetadata, metadata);
    // The queued write shows as saving until its completion has run on the main thread.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saving());

    settle(*store);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    // The group metadata is written to its own table along with the entry.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM palette_stub_metadata WHERE stub_id = %1").arg(quoted(id))),
              1);
}

TEST_F(HistoryStoreTest, The501stEntryTrimsTheOldestFromMemoryAndTheFileWithoutTellingObservers)
{
    seed(500);
    auto store = open();
    ASSERT_EQ(store->stubs().size(), 500u);
    const Uuid oldest = seededID(1);
    // Entry 1 has the earliest time, 1001, so it is last in the list and the first to go.
    ASSERT_EQ(store->stubs().back().id, oldest);
    // The text changes in the file only, after the store has read it. The search reads the file,
    // so it finds exactly this entry while its copy in memory still says "seed 1".
    sql(QStringLiteral("UPDATE prompt_stubs SET text = 'needle' WHERE id = %1").arg(quoted(oldest)));
    store->search(QStringLiteral("needle"));
    settle(*store);
    ASSERT_EQ(store->searchResults().size(), 1u);
    int observed = 0;
    // Expected to stay silent: trimming is not reported as a deletion.
    store->observeCommittedDeletion([&](const std::set<Uuid>&) { ++observed; });
    int resultChanges = 0;
    QObject::connect(store.get(), &HistoryStore::searchResultsChanged, [&] { ++resultChanges; });
    store->appendResponse(oldest, QStringLiteral("cached"), std::nullopt, std::nullopt, std::nullopt);
    // Not settled, so the load is still under way when the next entry pushes this one out.
    store->loadResponses(oldest);

    // Memory is trimmed within this call, together with the cache, the load state and the search
    // results. The file follows when the queue runs.
    const Uuid newest = store->beginStub(QStringLiteral("new"), std::nullopt, std::nullopt);
    EXPECT_EQ(store->stubs().size(), 500u);
    EXPECT_EQ(store->stubs().front().id, newest);
    EXPECT_FALSE(store->canAppend(oldest));
    EXPECT_FALSE(store->responses().contains(oldest));
    EXPECT_FALSE(store->responseLoadStates().contains(oldest));
    // Its card would otherwise wait for a load that is never started.
    EXPECT_TRUE(store->searchResults().empty());
    EXPECT_EQ(resultChanges, 1);

    settle(*store);
    // The load already in flight was made stale by the trim.
    EXPECT_FALSE(store->responseLoadStates().contains(oldest));
    EXPECT_EQ(observed, 0);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs")), 500);
    // Checked by identifier as well as by total, since 500 rows alone would not show which one was
    // removed.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs WHERE id = %1").arg(quoted(oldest))), 0);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs WHERE id = %1").arg(quoted(newest))), 1);
}

// Trimming by creation time alone could drop the entry being begun. With the clock set back, the
// new entries get 10, 11 and 12 seconds while the seeded rows run from 1001 to 1500, so the new
// ones look oldest. With a tie, time does not separate them at all. Memory and the file must still
// choose alike.
TEST_F(HistoryStoreTest, MemoryAndTheFileTrimTheSameEntriesAndNeverTheOneJustBegun)
{
    struct Case {
        std::string name;
        bool tie;    // every row made at the new entries' time; else the clock went back
        int begins;  // entries begun one second apart
    };
    for (const Case& c : {Case{"clock set back before every row", false, 3}, Case{"creation times tie", true, 1}}) {
        SCOPED_TRACE(c.name);
        // The previous case may have moved the clock, so each one starts from the same time.
        clock.setNow(Date(800'000'000.0));
        seed(500, c.tie ? std::optional<double>(clock.now().secondsSince1970()) : std::nullopt);
        if (!c.tie) {
            // Set after seeding and before opening, so the rows keep their later times and only
            // the entries begun below fall before them.
            clock.setNow(Date::fromSecondsSince1970(10.0));
        }
        auto store = open();
        Uuid begun;
        for (int i = 0; i < c.begins; ++i) {
            begun = store->beginStub(QStringLiteral("new"), std::nullopt, std::nullopt);
            clock.advance(1s);
        }
        EXPECT_EQ(settle(*store), std::nullopt);
        EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs")), 500);
        // `begun` holds the last entry begun, the one that must survive in the file as well as in
        // memory.
        EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs WHERE id = %1").arg(quoted(begun))), 1);
        EXPECT_TRUE(store->canAppend(begun));

        std::set<Uuid> inMemory;
        for (const auto& stub : store->stubs()) {
            inMemory.insert(stub.id);
        }
        std::set<Uuid> inFile;
        const auto rows = connection()->queryStubs();
        ASSERT_TRUE(rows.has_value());
        for (const auto& row : *rows) {
            inFile.insert(row.id);
        }
        // Comparing the sets catches a different choice of victims, which equal sizes of 500 would
        // hide.
        EXPECT_EQ(inMemory, inFile);
        // Every listed entry still has its row.
        for (const Uuid& id : inMemory) {
            // An entry still listed although its row had been trimmed would show up here as a
            // failed write.
            store->appendResponse(id, QStringLiteral("answer"), std::nullopt, std::nullopt, std::nullopt);
        }
        EXPECT_EQ(settle(*store), std::nullopt);
        EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
        store.reset();
        sql(QStringLiteral("DELETE FROM prompt_stubs"));
    }
}

// ---- responses and keeping one ----

TEST_F(HistoryStoreTest, AppendsReachTheCacheAtOnceAndAreRefusedForEntriesNotAppendable)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
    const StubResponse accepted = paletteResponse(id, QStringLiteral("ok"), target());
    // The result tells whether the entry takes responses, not whether the row has been written;
    // that happens later on the queue.
    EXPECT_TRUE(store->appendPaletteResponse(accepted));
    ASSERT_EQ(store->responses().at(id).size(), 1u);
    EXPECT_EQ(store->responses().at(id)[0], accepted);
    // Appending does not count as loading.
    EXPECT_FALSE(store->responseLoadStates().contains(id));

    const Uuid unknown = Uuid::generate();
    EXPECT_FALSE(store->appendPaletteResponse(paletteResponse(unknown, QStringLiteral("lost"), target())));
    // This variant returns nothing, so a refusal shows only in the cache staying without the
    // entry.
    store->appendResponse(unknown, QStringLiteral("lost"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(store->responses().contains(unknown));

    settle(*store);
    // The refused responses never reached the database, where they would have had no entry to
    // belong to.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM palette_response_metadata")), 1);
}

TEST_F(HistoryStoreTest, AKeepRefusedFromTheCacheAnswersAtOnceAndQueuesNothing)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
    struct Case {
        std::string name;
        StubResponse response;
    };
    const std::vector<Case> cases = {
        {"error", paletteResponse(id, QStringLiteral("x"), target(), QString())},
        {"no palette data", paletteResponse(id, QStringLiteral("x"), std::nullopt)},
        {"incomplete", paletteResponse(id, QStringLiteral("x"), target(true, false))},
        {"truncated", paletteResponse(id, QStringLiteral("x"), target(false, true))},
    };
    // All four can be appended; being incomplete, truncated, failed or without palette data only
    // rules out keeping them.
    for (const auto& c : cases) {
        ASSERT_TRUE(store->appendPaletteResponse(c.response));
    }
    settle(*store);
    int healthChanges = 0;
    QObject::connect(store.get(), &HistoryStore::storageHealthChanged, [&] { ++healthChanges; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        store->keepResponse(id, c.response.id, [&](bool kept) { answers.push_back(kept); });
        // Checked without settling: the callback has already run inside keepResponse.
        EXPECT_EQ(answers, std::vector<bool>{false});
    }
    std::vector<bool> answers;
    // Here the response is real but the entry is unknown, which is refused at once as well.
    store->keepResponse(Uuid::generate(), cases[0].response.id, [&](bool kept) { answers.push_back(kept); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    settle(*store);
    // A queued write would have moved the health to saving and back, so no change means that
    // nothing was queued.
    EXPECT_EQ(healthChanges, 0);
    EXPECT_EQ(store->stubs().front().paletteMetadata->keptResponseID, std::nullopt);
}

TEST_F(HistoryStoreTest, AKeptResponseIsRecordedAfterCommitAndReportedOnce)
{
    auto store = open();
    const Uuid withGroup = store->beginStub(QStringLiteral("grouped"), std::nullopt, group());
    const Uuid plain = store->beginStub(QStringLiteral("plain"), std::nullopt, std::nullopt);
    const StubResponse grouped = paletteResponse(withGroup, QStringLiteral("kept"), target());
    const StubResponse loose = paletteResponse(plain, QStringLiteral("kept too"), target());
    ASSERT_TRUE(store->appendPaletteResponse(grouped));
    ASSERT_TRUE(store->appendPaletteResponse(loose));

    std::vector<bool> answers;
    store->keepResponse(withGroup, grouped.id, [&](bool kept) { answers.push_back(kept); });
    store->keepResponse(plain, loose.id, [&](bool kept) { answers.push_back(kept); });
    // Both responses pass the check in memory, so the answer waits for the database.
    EXPECT_TRUE(answers.empty());
    // Both entries have the same creation time; the one begun later is in front, which puts the
    // grouped entry at index 1.
    EXPECT_EQ(store->stubs()[1].paletteMetadata->keptResponseID, std::nullopt);

    settle(*store);
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(store->stubs()[1].paletteMetadata->keptResponseID, grouped.id);
    // Keeping a response of an entry without a group succeeds, but there is no metadata to note it
    // in and none is created.
    EXPECT_FALSE(store->stubs()[0].paletteMetadata.has_value());
    // Needs no condition, because only the grouped entry has a row in this table.
    EXPECT_EQ(text(QStringLiteral("SELECT kept_response_id FROM palette_stub_metadata")), grouped.id.upperText());
}

TEST_F(HistoryStoreTest, AKeepTheDatabaseRefusesFailsTheWriteAndLatchesTheHealth)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
    // Complete in memory, but the database never keeps an empty response.
    const StubResponse empty = paletteResponse(id, QString(), target());
    // Nothing that memory checks rules this response out, so the keep has to travel to the
    // database to be refused.
    ASSERT_TRUE(store->appendPaletteResponse(empty));
    settle(*store);

    std::vector<bool> answers;
    store->keepResponse(id, empty.id, [&](bool kept) { answers.push_back(kept); });
    EXPECT_TRUE(answers.empty());
    settle(*store);
    EXPECT_EQ(answers, std::vector<bool>{false});
    // A keep that the database refuses counts as a failed write, unlike one refused from memory,
    // which leaves the health alone.
    EXPECT_EQ(store->storageHealth().issue(), kWriteFailure);
    EXPECT_EQ(store->stubs().front().paletteMetadata->keptResponseID, std::nullopt);
    EXPECT_EQ(lines(kWriteLine), 1);

    // A response the cache does not hold is left to the database as well.
    store->keepResponse(id, Uuid::generate(), [&](bool kept) { answers.push_back(kept); });
    EXPECT_EQ(settle(*store), kWriteFailure);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    // The identifier unknown to the cache was queued and refused too. Each failure is logged,
    // although the health already shows the issue.
    EXPECT_EQ(lines(kWriteLine), 2);
}

TEST_F(HistoryStoreTest, TheHealthStaysSavingUntilTheLastQueuedWriteHasCompleted)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
    const StubResponse response = paletteResponse(id, QStringLiteral("kept"), target());
    ASSERT_TRUE(store->appendPaletteResponse(response));
    settle(*store);

    std::optional<StorageHealth::State> duringFirst;
    // The callback looks at the health when the first write completes, while the rename queued
    // next is still outstanding. If it never ran, the value would stay empty and the check below
    // would fail.
    store->keepResponse(id, response.id, [&](bool) { duringFirst = store->storageHealth().state(); });
    store->renameStub(id, QStringLiteral("second write"));
    settle(*store);
    EXPECT_EQ(duringFirst, StorageHealth::State::saving());
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
}

TEST_F(HistoryStoreTest, AListenerThatBeginsEntriesWhenAKeepOrRenameLandsIsSafe)
{
    struct Case {
        std::string name;
        bool keep;  // else a rename
    };
    for (const Case& c : {Case{"keep", true}, Case{"rename", false}}) {
        SCOPED_TRACE(c.name);
        auto store = open();
        // An entry after the changed one, so a walk over the list would go on past it.
        store->beginStub(QStringLiteral("older"), std::nullopt, std::nullopt);
        // Begun after "older", so it sits in front of it and has a neighbour behind.
        const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, group());
        const StubResponse response = paletteResponse(id, QStringLiteral("kept"), target());
        ASSERT_TRUE(store->appendPaletteResponse(response));
        settle(*store);
        // Enough new entries that the list must move to new storage.
        bool reacted = false;
        // Connected after settling, so the first change it hears is the one made by the keep or
        // the rename.
        QObject::connect(store.get(), &HistoryStore::stubsChanged, [&] {
            // The flag is set before the loop, because beginStub sends the same signal and would
            // otherwise start the reaction again from within itself.
            if (!std::exchange(reacted, true)) {
                for (int i = 0; i < 64; ++i) {
                    store->beginStub(QStringLiteral("reaction"), std::nullopt, std::nullopt);
                }
            }
        });
        if (c.keep) {
            store->keepResponse(id, response.id, {});
        } else {
            store->renameStub(id, QStringLiteral("named"));
        }
        EXPECT_EQ(settle(*store), std::nullopt);
        EXPECT_TRUE(reacted);
        // 64 reactions and the two earlier entries. The new ones go in front, so the changed entry
        // has moved from index 0 to 64 and must carry the change there.
        ASSERT_EQ(store->stubs().size(), 66u);
        const PromptStub& changed = store->stubs()[64];
        EXPECT_EQ(changed.id, id);
        if (c.keep) {
            EXPECT_EQ(changed.paletteMetadata->keptResponseID, response.id);
        } else {
            EXPECT_EQ(changed.displayName, QStringLiteral("named"));
        }
        store.reset();
        sql(QStringLiteral("DELETE FROM prompt_stubs"));
    }
}

// ---- renaming ----

TEST_F(HistoryStoreTest, ARenameReachesMemoryOnlyAfterItsCommit)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
    settle(*store);
    // Moves the clock on, so the update time checked below can only come from the rename and not
    // from the entry's creation.
    clock.advance(5s);

    store->renameStub(id, QStringLiteral(" Name "));
    EXPECT_EQ(store->stubs().front().displayName, std::nullopt);
    // The write has run, its main-thread step has not.
    store->flush();
    EXPECT_EQ(text(QStringLiteral("SELECT display_name FROM prompt_stubs")), QStringLiteral(" Name "));
    EXPECT_EQ(store->stubs().front().displayName, std::nullopt);
    test::drainPostedEvents();
    // The name keeps its surrounding spaces, in the file and in memory alike.
    EXPECT_EQ(store->stubs().front().displayName, QStringLiteral(" Name "));
    EXPECT_EQ(store->stubs().front().updatedAt, clock.now());

    // No name is a valid rename: it removes the earlier one.
    store->renameStub(id, std::nullopt);
    settle(*store);
    EXPECT_EQ(store->stubs().front().displayName, std::nullopt);

    sql(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON prompt_stubs BEGIN SELECT RAISE(ABORT, 'x'); END"));
    store->renameStub(id, QStringLiteral("lost"));
    EXPECT_EQ(settle(*store), kWriteFailure);
    // The refused name must not show up in memory, as it would if the list were changed before the
    // commit.
    EXPECT_EQ(store->stubs().front().displayName, std::nullopt);
    EXPECT_EQ(store->storageHealth().issue(), kWriteFailure);
}

// ---- deletion ----

TEST_F(HistoryStoreTest, ObserversSeeARemovedEntryStillListedThenItLeavesEveryCollection)
{
    auto store = open();
    const Uuid kept = store->beginStub(QStringLiteral("stays"), std::nullopt, std::nullopt);
    const Uuid removed = store->beginStub(QStringLiteral("goes"), std::nullopt, std::nullopt);
    store->appendResponse(removed, QStringLiteral("response"), std::nullopt, std::nullopt, std::nullopt);
    store->loadResponses(removed);
    store->search(QString());
    settle(*store);
    ASSERT_EQ(store->searchResults().size(), 2u);

    std::vector<std::set<Uuid>> calls;
    std::vector<bool> listedDuringCall;
    // Registered twice below, to show that each registration gets its own call. It also records
    // whether the entry is still in the list while the observer runs, so that an observer can look
    // it up.
    const auto watch = [&](const std::set<Uuid>& ids) {
        calls.push_back(ids);
        listedDuringCall.push_back(
            std::ranges::any_of(store->stubs(), [&](const PromptStub& stub) { return stub.id == removed; }));
    };
    store->observeCommittedDeletion(watch);
    store->observeCommittedDeletion(watch);
    const Uuid dropped = store->observeCommittedDeletion([&](const std::set<Uuid>&) { ADD_FAILURE(); });
    // Removed before any deletion, so a call to this observer fails the test.
    store->removeDeletionObserver(dropped);

    store->removeStub(removed);
    // Appending stops as soon as the removal is asked for, while the entry stays listed until the
    // commit. A response taken in between would be lost with the entry.
    EXPECT_FALSE(store->canAppend(removed));
    EXPECT_FALSE(store->appendPaletteResponse(paletteResponse(removed, QStringLiteral("late"), target())));
    EXPECT_EQ(store->stubs().size(), 2u);

    settle(*store);
    EXPECT_EQ(calls, (std::vector<std::set<Uuid>>{{removed}, {removed}}));
    EXPECT_EQ(listedDuringCall, (std::vector<bool>{true, true}));
    ASSERT_EQ(store->stubs().size(), 1u);
    EXPECT_EQ(store->stubs().front().id, kept);
    // Falls from two to one without a new search, since the deletion also takes the entry out of
    // the results on show.
    ASSERT_EQ(store->searchResults().size(), 1u);
    EXPECT_FALSE(store->responses().contains(removed));
    EXPECT_FALSE(store->responseLoadStates().contains(removed));
    // The response's row went with its entry; the store was asked to remove only the latter.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM stub_responses")), 0);
}

TEST_F(HistoryStoreTest, AFailedDeleteKeepsTheEntryListedAndAppendable)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
    settle(*store);
    // Refuses the deletes of entries while leaving inserts and updates alone.
    sql(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON prompt_stubs BEGIN SELECT RAISE(ABORT, 'x'); END"));
    int observed = 0;
    store->observeCommittedDeletion([&](const std::set<Uuid>&) { ++observed; });

    store->removeStub(id);
    // Two separate deletes, each refused and each logged, which makes the two lines counted at the
    // end.
    store->clearAll();
    EXPECT_EQ(settle(*store), kWriteFailure);
    EXPECT_EQ(observed, 0);
    ASSERT_EQ(store->stubs().size(), 1u);
    // Appending was blocked while the deletes were queued and has to open again once both have
    // failed.
    EXPECT_TRUE(store->canAppend(id));
    EXPECT_EQ(store->storageHealth().issue(), kWriteFailure);
    EXPECT_EQ(lines(kWriteLine), 2);
}

TEST_F(HistoryStoreTest, AnEntryStaysPendingWhileAnyOfItsDeletesIsQueued)
{
    auto store = open();
    const Uuid first = store->beginStub(QStringLiteral("first"), std::nullopt, std::nullopt);
    const Uuid second = store->beginStub(QStringLiteral("second"), std::nullopt, group());
    settle(*store);
    sql(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON prompt_stubs BEGIN SELECT RAISE(ABORT, 'x'); END"));

    // The keep's completion runs between the failed delete's completion and the clear's.
    std::optional<bool> appendableBetween;
    store->removeStub(first);
    // The identifier is unknown to the cache, so this keep is not answered at once but takes its
    // place in the queue between the two deletes.
    store->keepResponse(second, Uuid::generate(), [&](bool) { appendableBetween = store->canAppend(first); });
    store->clearAll();
    settle(*store);
    // At that moment the removal has failed but the clear, which covers the same entry, is still
    // queued. A plain flag reset by the first failure would have allowed an append here.
    EXPECT_EQ(appendableBetween, false);
    EXPECT_TRUE(store->canAppend(first));
}

TEST_F(HistoryStoreTest, ObserversHearOfEveryCommittedDeleteWithItsIdentifiers)
{
    struct Case {
        std::string name;
        int entries;
        bool clear;  // else remove an identifier the file does not hold
    };
    for (const Case& c : {Case{"clear an empty store", 0, true}, Case{"clear two entries", 2, true},
                          Case{"remove an unknown identifier", 1, false}}) {
        SCOPED_TRACE(c.name);
        auto store = open();
        std::set<Uuid> expected;
        for (int i = 0; i < c.entries; ++i) {
            // The set holds the identifiers that a clear has to report. The last case replaces it
            // with the unknown one.
            expected.insert(store->beginStub(QStringLiteral("entry"), std::nullopt, std::nullopt));
        }
        std::vector<std::set<Uuid>> calls;
        store->observeCommittedDeletion([&](const std::set<Uuid>& ids) { calls.push_back(ids); });
        if (c.clear) {
            store->clearAll();
        } else {
            const Uuid unknown = Uuid::generate();
            expected = {unknown};
            store->removeStub(unknown);
        }
        EXPECT_EQ(settle(*store), std::nullopt);
        // Exactly one call in each case. Clearing an empty store reports an empty set, and
        // removing an unknown identifier reports it although no row was deleted.
        EXPECT_EQ(calls, std::vector<std::set<Uuid>>{expected});
        if (c.clear) {
            EXPECT_TRUE(store->stubs().empty());
        }
        store.reset();
        // The case with the unknown identifier leaves its entry in the file, where the next store
        // would read it.
        sql(QStringLiteral("DELETE FROM prompt_stubs"));
    }
}

TEST_F(HistoryStoreTest, AnObserverRemovedDuringANotificationIsNotCalledForIt)
{
    auto store = open();
    int calls = 0;
    Uuid first;
    Uuid second;
    // Whichever runs first removes the other, and itself as well.
    first = store->observeCommittedDeletion([&](const std::set<Uuid>&) {
        ++calls;
        // Captured by reference, because neither identifier exists until its registration returns.
        store->removeDeletionObserver(second);
        store->removeDeletionObserver(first);
    });
    second = store->observeCommittedDeletion([&](const std::set<Uuid>&) {
        ++calls;
        store->removeDeletionObserver(first);
        store->removeDeletionObserver(second);
    });
    store->clearAll();
    EXPECT_EQ(settle(*store), std::nullopt);
    // Two calls would mean that the observers were fixed at the start of the notification and a
    // removal during it was ignored.
    EXPECT_EQ(calls, 1);
}

TEST_F(HistoryStoreTest, ClearAllRemovesRowsNotInMemoryButSparesAnEntryBegunAfterIt)
{
    auto store = open();
    store->beginStub(QStringLiteral("old"), std::nullopt, std::nullopt);
    settle(*store);
    // Written after the store has read the file, so these three rows are known to the file alone.
    seed(3);
    store->clearAll();
    // Queued behind the clear, so its row is inserted after the delete has run; memory has to
    // spare it in the same way.
    const Uuid later = store->beginStub(QStringLiteral("later"), std::nullopt, std::nullopt);
    EXPECT_EQ(settle(*store), std::nullopt);
    ASSERT_EQ(store->stubs().size(), 1u);
    EXPECT_EQ(store->stubs().front().id, later);
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM prompt_stubs")), 1);
}

// ---- search ----

TEST_F(HistoryStoreTest, SearchQueriesAreCheckedAgainstTheLimitsBeforeAnythingIsQueued)
{
    // One character of four bytes in UTF-8, so 128 of them make exactly 512 bytes and meet both
    // limits at once.
    const QString face = QString::fromUcs4(U"\U0001F600");
    // A letter and a combining accent: two scalars and three bytes, counted as one character. That
    // allows 128 of them at 384 bytes, while 129 are refused on the character count alone. The 513
    // byte case is 127 × 4 + 3 + 2: the second accent adds two bytes but no character.
    const QString accented = QStringLiteral("e\u0301");
    struct Case {
        std::string name;
        QString query;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"512 bytes in 128 characters", face.repeated(128), true},
        {"513 bytes in 128 characters", face.repeated(127) + accented + QStringLiteral("\u0301"), false},
        {"129 characters of four bytes", face.repeated(129), false},
        {"129 characters of one byte", QString(129, u'a'), false},
        {"128 characters of two scalars each", accented.repeated(128), true},
        {"129 characters of two scalars each", accented.repeated(129), false},
        {"a zero character", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false},
        {"empty", QString(), true},
    };
    auto store = open();
    store->beginStub(QStringLiteral("alpha"), std::nullopt, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A search with a known result first, so there are matches to lose when the next query is
        // refused.
        store->search(QStringLiteral("alpha"));
        settle(*store);
        const auto previous = store->searchResults();
        ASSERT_EQ(previous.size(), 1u);
        store->search(c.query);
        // Before settling, an accepted query is loading while a refused one has already failed,
        // without a trip through the queue.
        EXPECT_EQ(store->searchState(),
                  c.accepted ? State::loading() : State::failed({Operation::Read, Reason::InvalidFormat}));
        settle(*store);
        EXPECT_EQ(store->searchState(),
                  c.accepted ? State::loaded() : State::failed({Operation::Read, Reason::InvalidFormat}));
        if (!c.accepted) {
            EXPECT_EQ(store->searchResults(), previous);
        }
    }
    // A refused query uses a storage issue to say why, but it is no failure of the storage: the
    // health stays saved and nothing is logged.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(storageLines(), 0);
}

TEST_F(HistoryStoreTest, OnlyTheLatestSearchLandsEvenWhenItIsRefused)
{
    auto store = open();
    store->beginStub(QStringLiteral("alpha"), std::nullopt, std::nullopt);
    const Uuid beta = store->beginStub(QStringLiteral("beta"), std::nullopt, std::nullopt);
    settle(*store);
    std::vector<State> states;
    int resultChanges = 0;
    QObject::connect(store.get(), &HistoryStore::searchStateChanged,
                     [&] { states.push_back(store->searchState()); });
    QObject::connect(store.get(), &HistoryStore::searchResultsChanged, [&] { ++resultChanges; });

    store->search(QStringLiteral("alpha"));
    // Replaces the search before it while that one is still queued. The state is already loading,
    // so no second change is announced, and the first search's matches never appear.
    store->search(QStringLiteral("BETA"));
    settle(*store);
    EXPECT_EQ(states, (std::vector<State>{State::loading(), State::loaded()}));
    EXPECT_EQ(resultChanges, 1);
    ASSERT_EQ(store->searchResults().size(), 1u);
    EXPECT_EQ(store->searchResults()[0].id, beta);

    store->search(QStringLiteral("alpha"));
    // Refused at once, yet it still replaces the queued search for "alpha"; otherwise those
    // matches would land later and overwrite the failed state.
    store->search(QString(QChar(u'\0')));
    settle(*store);
    EXPECT_EQ(store->searchState(), State::failed({Operation::Read, Reason::InvalidFormat}));
    EXPECT_EQ(store->searchResults()[0].id, beta);
}

TEST_F(HistoryStoreTest, SearchMatchesSourceAndResponseTextAndListsOnlyEntriesInMemory)
{
    auto store = open();
    const Uuid source = store->beginStub(QStringLiteral("Alpha source"), std::nullopt, std::nullopt);
    clock.advance(1s);
    const Uuid answered = store->beginStub(QStringLiteral("other"), std::nullopt, group());
    // The only place where this entry holds the word, so finding it proves that responses are
    // searched.
    store->appendResponse(answered, QStringLiteral("an ALPHA result"), std::nullopt, std::nullopt, std::nullopt);
    clock.advance(1s);
    const Uuid unrelated = store->beginStub(QStringLiteral("zzz"), std::nullopt, std::nullopt);
    settle(*store);
    // A row this run never read.
    sql(QStringLiteral("INSERT INTO prompt_stubs VALUES (%1, 'alpha elsewhere', NULL, NULL, 9e9, 9e9)")
            .arg(quoted(Uuid::generate())));

    // The row inserted above matches as well and has by far the latest time, so it would come
    // first if rows unknown to memory were listed.
    store->search(QStringLiteral("alpha"));
    settle(*store);
    std::vector<Uuid> ids;
    for (const auto& stub : store->searchResults()) {
        ids.push_back(stub.id);
    }
    // Ordered by the entry's age, newest first, whether the match was in its own text or in a
    // response.
    EXPECT_EQ(ids, (std::vector<Uuid>{answered, source}));
    // The results carry the group metadata along with the text.
    EXPECT_TRUE(store->searchResults()[0].paletteMetadata.has_value());

    store->search(QString());
    settle(*store);
    ids.clear();
    for (const auto& stub : store->searchResults()) {
        ids.push_back(stub.id);
    }
    EXPECT_EQ(ids, (std::vector<Uuid>{unrelated, answered, source}));
}

TEST_F(HistoryStoreTest, AnEmptyQueryListsTheNewestFiftyEntries)
{
    seed(60);
    auto store = open();
    store->search(QString());
    settle(*store);
    const auto& results = store->searchResults();
    ASSERT_EQ(results.size(), 50u);
    EXPECT_EQ(results.front().id, seededID(60));
    // Of entries 60 down to 1, the newest fifty end at 60 - 50 + 1 = 11.
    EXPECT_EQ(results.back().id, seededID(11));
}

TEST_F(HistoryStoreTest, AnEntryPendingDeletionStillMatchesUntilItsDeleteCommits)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("match"), std::nullopt, std::nullopt);
    settle(*store);
    std::vector<std::size_t> sizes;
    QObject::connect(store.get(), &HistoryStore::searchResultsChanged,
                     [&] { sizes.push_back(store->searchResults().size()); });
    // Queued before the removal, so the search lands first and still shows the entry. The
    // committed delete then takes it out, which gives the sizes 1 and 0.
    store->search(QStringLiteral("match"));
    store->removeStub(id);
    settle(*store);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 0}));
}

TEST_F(HistoryStoreTest, AFailedSearchKeepsThePreviousMatchesAndLeavesTheHealthAlone)
{
    auto store = open();
    store->beginStub(QStringLiteral("alpha"), std::nullopt, std::nullopt);
    store->search(QStringLiteral("alpha"));
    settle(*store);
    const auto previous = store->searchResults();
    // Inserted after opening, so the first read was not affected. Its text contains "alpha", which
    // makes the next search come across it and fail.
    sql(kDamagedEntry.arg(quoted(Uuid::generate())));

    store->search(QStringLiteral("alpha"));
    // Unlike a failed first read or a failed load of responses, a failed search shows only in the
    // search state.
    EXPECT_EQ(settle(*store), std::nullopt);
    EXPECT_EQ(store->searchState(), State::failed(kReadFailure));
    EXPECT_EQ(store->searchResults(), previous);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    EXPECT_EQ(storageLines(), 0);
}

// ---- response loading ----

TEST_F(HistoryStoreTest, ResponseLoadsStartOnlyFromTheirStartingStates)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
    settle(*store);
    int stateChanges = 0;
    QObject::connect(store.get(), &HistoryStore::responseLoadStatesChanged, [&] { ++stateChanges; });

    store->loadResponses(Uuid::generate());
    // A retry is for a load that has failed; this entry has not been loaded at all, so nothing
    // starts.
    store->retryResponses(id);
    EXPECT_TRUE(store->responseLoadStates().empty());

    store->loadResponses(id);
    EXPECT_EQ(store->responseLoadStates().at(id), State::loading());
    store->loadResponses(id);
    // Neither call starts a second load while one is under way.
    store->retryResponses(id);
    settle(*store);
    EXPECT_EQ(store->responseLoadStates().at(id), State::loaded());
    // One change to loading and one to loaded, in spite of the repeated calls.
    EXPECT_EQ(stateChanges, 2);

    // Loaded once per run: later responses arrive through appends only.
    store->loadResponses(id);
    store->retryResponses(id);
    settle(*store);
    EXPECT_EQ(stateChanges, 2);
}

TEST_F(HistoryStoreTest, ALoadMergesRowsWithTheCacheWhichWinsAndFollowsTheRowsOnTies)
{
    Uuid id;
    Uuid early;
    Uuid tied;
    {
        auto store = open();
        id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
        store->appendResponse(id, QStringLiteral("early"), std::nullopt, std::nullopt, std::nullopt);
        // Gives the second response a later time. The clock then stays there across the reopening,
        // which produces the tie.
        clock.advance(10s);
        store->appendResponse(id, QStringLiteral("tied row"), std::nullopt, std::nullopt, std::nullopt);
        settle(*store);
        early = store->responses().at(id)[0].id;
        tied = store->responses().at(id)[1].id;
    }
    // The new store starts with an empty cache; it does not read the two stored responses until
    // they are loaded.
    auto store = open();
    // Same time as the last row, then one from before every row.
    store->appendResponse(id, QStringLiteral("tied cache"), std::nullopt, std::nullopt, std::nullopt);
    clock.setNow(Date(1.0));
    store->appendResponse(id, QStringLiteral("first"), std::nullopt, std::nullopt, std::nullopt);
    settle(*store);
    // A copy, not a reference, because the load below changes the cached list.
    const auto cached = store->responses().at(id);
    // Whichever cached response comes first, its row now differs from the cache, so the merge has
    // to choose. "changed on disk" must not appear in the result.
    sql(QStringLiteral("UPDATE stub_responses SET text = 'changed on disk' WHERE id = %1").arg(quoted(cached[0].id)));

    store->loadResponses(id);
    settle(*store);
    const auto& merged = store->responses().at(id);
    std::vector<QString> texts;
    for (const auto& response : merged) {
        texts.push_back(response.text);
    }
    // By time: "first" at 1, "early" at the starting time, then both tied ones ten seconds later,
    // where the stored row goes before the cached one. Each appears once, although the cached ones
    // are in the file too.
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("early"),
                                           QStringLiteral("tied row"), QStringLiteral("tied cache")}));
    EXPECT_EQ(merged[1].id, early);
    EXPECT_EQ(merged[2].id, tied);
}

TEST_F(HistoryStoreTest, AnEntryAndAResponseOverTheirLimitAreLeftOutAndToldOnceEach)
{
    // Texts one byte longer than any the application writes, as only
    // outside bytes put them there.
    const QString over = QStringLiteral("'needle' || replace(hex(zeroblob(%1)), '00', 'x')")
                             .arg(SQLiteDatabase::kHistoryTextBytes + 1 - 6);
    const Uuid kept = Uuid::generate();
    const Uuid answered = Uuid::generate();
    const Uuid answer = Uuid::generate();
    // The long text is "needle", 6 bytes, followed by as many x as the limit plus one less 6.
    // hex() writes each zero byte as "00" and replace() turns each such pair into one x, so the
    // total is one byte over the limit.
    sql(QStringLiteral("INSERT INTO prompt_stubs VALUES (%1, 'kept needle', NULL, NULL, 1, 1);"
                       "INSERT INTO prompt_stubs VALUES (%2, %4, NULL, NULL, 2, 2);"
                       "INSERT INTO prompt_stubs VALUES (%3, 'answered', NULL, NULL, 3, 3);")
            .arg(quoted(kept), quoted(Uuid::generate()), quoted(answered), over));
    sql(QStringLiteral("INSERT INTO stub_responses VALUES (%1, %2, 'short needle', 1, NULL, NULL, NULL, NULL);"
                       "INSERT INTO stub_responses VALUES (%3, %2, %4, 2, NULL, NULL, NULL, NULL);")
            .arg(quoted(answer), quoted(answered), quoted(Uuid::generate()), over));
    const QString entriesLine = QStringLiteral("History entries over their size limit left out: 1");
    const QString responsesLine = QStringLiteral("History responses over their size limit left out: 1");

    auto store = open();
    std::vector<Uuid> ids;
    for (const auto& stub : store->stubs()) {
        ids.push_back(stub.id);
    }
    // The entry with time 2 is missing between these two: it is left out by itself and does not
    // end the read.
    EXPECT_EQ(ids, (std::vector<Uuid>{answered, kept}));
    store->loadResponses(answered);
    store->search(QStringLiteral("needle"));
    settle(*store);
    // Leaving a response out does not make the load fail; leftOutResponseCount is what tells that
    // something is missing.
    EXPECT_EQ(store->responseLoadStates().at(answered), State::loaded());
    ASSERT_EQ(store->responses().at(answered).size(), 1u);
    EXPECT_EQ(store->responses().at(answered)[0].id, answer);
    EXPECT_EQ(store->leftOutResponseCount(answered), 1u);
    EXPECT_EQ(store->leftOutResponseCount(kept), 0u);
    ids.clear();
    for (const auto& stub : store->searchResults()) {
        ids.push_back(stub.id);
    }
    // Found through the short response and through the entry's text. The two long texts begin with
    // the word as well but are not what puts anything in the list.
    EXPECT_EQ(ids, (std::vector<Uuid>{answered, kept}));
    store->search(QString());
    settle(*store);
    EXPECT_EQ(store->searchResults().size(), 2u);

    // Left out like an unreadable row: the storage stays healthy.
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::saved());
    // The long entry was met by the first read and again by the searches, yet it is reported only
    // once.
    EXPECT_EQ(logs.messages().filter(QStringLiteral("over their size limit")), (QStringList{entriesLine, responsesLine}));
}

TEST_F(HistoryStoreTest, AFailedLoadLatchesTheHealthKeepsTheCacheAndCanBeRetried)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
    const StubResponse response = paletteResponse(id, QStringLiteral("ok"), target());
    ASSERT_TRUE(store->appendPaletteResponse(response));
    settle(*store);
    // Damages the metadata of the stored row, while the response in the cache stays whole.
    sql(QStringLiteral("UPDATE palette_response_metadata SET target_id = 'broken'"));

    store->loadResponses(id);
    EXPECT_EQ(settle(*store), kReadFailure);
    EXPECT_EQ(store->responseLoadStates().at(id), State::failed(kReadFailure));
    // The failed load must neither empty nor change what was already cached.
    EXPECT_EQ(store->responses().at(id), std::vector<StubResponse>{response});
    EXPECT_EQ(store->storageHealth().issue(), kReadFailure);
    EXPECT_EQ(lines(kReadLine), 1);

    // Without its metadata row the response can be read again, though now without palette data.
    sql(QStringLiteral("DELETE FROM palette_response_metadata"));
    store->retryResponses(id);
    EXPECT_EQ(store->responseLoadStates().at(id), State::loading());
    settle(*store);
    EXPECT_EQ(store->responseLoadStates().at(id), State::loaded());
    // Still equal to the original with its metadata, because the cached response wins over the row
    // that has lost it.
    EXPECT_EQ(store->responses().at(id), std::vector<StubResponse>{response});
    // The successful retry mends the load state only; the health goes on showing the first issue.
    EXPECT_EQ(store->storageHealth().issue(), kReadFailure);
}

TEST_F(HistoryStoreTest, ALoadWhoseEntryWasRemovedMeanwhileLeavesNoState)
{
    auto store = open();
    const Uuid id = store->beginStub(QStringLiteral("source"), std::nullopt, std::nullopt);
    settle(*store);
    store->loadResponses(id);
    // The load is queued first and its read succeeds, but by the time its result reaches the main
    // thread the entry is on its way out. Storing a state then would leave one behind for an entry
    // that is gone.
    store->removeStub(id);
    settle(*store);
    EXPECT_FALSE(store->responseLoadStates().contains(id));
    EXPECT_FALSE(store->responses().contains(id));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
