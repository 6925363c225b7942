/*
 * Runs the history statements of SQLiteDatabase on a migrated in-memory database: writing,
 * listing, searching, keeping, renaming, pruning and deleting. Entries in prompt_stubs own rows in
 * stub_responses, and each entry or response can have one metadata row. The cases write through
 * the insert helpers, use raw SQL for damaged values, then compare what the readers return. Bad
 * data has three outcomes: lists skip a malformed entry or response, a value over the byte limit
 * drops its row, and malformed metadata fails the whole read. Ids come from small tags, so
 * expected orders can be written out by hand.
 */
#include "database/SQLiteDatabase.h"

#include "foundation/Clock.h"
#include "support/DatabaseTesting.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::failsWith;
using test::succeeded;

// Builds a fixed id from a tag: only the first and last bytes are set, so uuid(1) is
// D0000000-0000-0000-0000-000000000001. Equal tags give equal ids, and ids sort in tag order,
// which the search test with equal times relies on.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xD0;
    bytes[15] = tag;
    return Uuid(bytes);
}

// Upper case is the form the statements store, so raw SQL has to use it to refer to a row written
// through the typed calls.
std::string idText(std::uint8_t tag)
{
    return uuid(tag).upperText().toStdString();
}

// Both times are the same, and the text carries the tag in decimal, so a search for 'prompt 2'
// finds stub 2. The time is in Date's own seconds, not in seconds since 1970 as the tables hold
// it.
PromptStub stub(std::uint8_t tag, double createdAt)
{
    return PromptStub{uuid(tag),
                      QStringLiteral("prompt %1").arg(tag),
                      std::nullopt,
                      std::nullopt,
                      Date(createdAt),
                      Date(createdAt)};
}

// No metadata, error or duration is set; a test that needs them assigns the fields before
// inserting.
StubResponse response(std::uint8_t tag, std::uint8_t stubTag, double createdAt, QString text = QStringLiteral("answer"))
{
    return StubResponse{uuid(tag), uuid(stubTag), std::move(text), Date(createdAt)};
}

// About the least metadata that passes the write checks: a target id and a name that is not empty,
// with both flags left false.
HistoryResponseMetadata target(std::uint8_t tag)
{
    return HistoryResponseMetadata{uuid(tag), QStringLiteral("Claude")};
}

// SQL for `count` copies of one character, so long texts stay out of the
// statements' source.
std::string repeatedSQL(int count, const char* character)
{
    // zeroblob(n) in hex is n pairs of '00', and each pair is replaced once, so 3 and 'x' give
    // 'xxx'. The count is in characters, not bytes: 256 of 'é' make 512 bytes of UTF-8.
    return "replace(hex(zeroblob(" + std::to_string(count) + ")), '00', '" + character + "')";
}

// The unit may be longer than one QChar: a flag emoji of four UTF-16 units is repeated as a whole.
QString repeated(qsizetype count, const char16_t* character)
{
    return QString::fromUtf16(character).repeated(count);
}

const DatabaseError kInvalidRow = HistoryDatabaseIssue::invalidRow();
const DatabaseError kNotFound = HistoryDatabaseIssue::notFound();

// A fresh migrated in-memory connection per test.
class HistoryStatementsTest : public test::InMemoryDatabaseTest {
protected:

    // Reads a single value as text. SQL NULL comes back as '<null>', which the renaming test uses
    // to tell it from an empty name.
    QString scalar(const std::string& sql) { return test::scalarText(*db, sql); }

    std::int64_t rows(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).toLongLong(); }

    // The entry goes in first because its metadata row refers to it; insertStub does not write the
    // metadata itself. A failed ASSERT ends only this helper, so the calling test carries on.
    void insert(const PromptStub& value)
    {
        ASSERT_TRUE(succeeded(db->insertStub(value)));
        if (value.paletteMetadata) {
            ASSERT_TRUE(succeeded(db->insertHistoryGroupMetadata(value.id, *value.paletteMetadata)));
        }
    }

    void insert(const StubResponse& value)
    {
        ASSERT_TRUE(succeeded(db->insertResponse(value)));
        if (value.paletteMetadata) {
            ASSERT_TRUE(succeeded(db->insertHistoryResponseMetadata(value.id, *value.paletteMetadata)));
        }
    }

    // An error becomes an empty list, so a comparison with a non-empty list of expected ids fails
    // for a failed query as well as for a wrong order.
    std::vector<Uuid> stubIDs(const DatabaseResult<std::vector<PromptStub>>& stubs)
    {
        std::vector<Uuid> ids;
        for (const auto& value : stubs.value_or(std::vector<PromptStub>())) {
            ids.push_back(value.id);
        }
        return ids;
    }

    // Metadata tables without column types or constraints, as a damaged file
    // may hold them, so that any stored value reaches the readers.
    void loosenMetadataTables()
    {
        // Untyped columns have no type affinity in SQLite, so 5, '1' and 1.0 keep the type they
        // are inserted with. The column order matters: the raw INSERT statements in the tests name
        // no columns and follow it.
        run("DROP TABLE palette_stub_metadata;"
            "CREATE TABLE palette_stub_metadata(stub_id, group_id, instruction_name, nudge, kept_response_id);"
            "DROP TABLE palette_response_metadata;"
            "CREATE TABLE palette_response_metadata(response_id, target_id, target_name, requested_model,"
            " reported_model, cli, incomplete, truncated);");
    }

};

TEST_F(HistoryStatementsTest, WrittenValuesReadBackEqualInTheStoredForms)
{
    // A line break, non-ASCII characters, fractional seconds and different creation and update
    // times let a cut, rounded or swapped value show up in the comparison.
    PromptStub full{uuid(1),          QStringLiteral("Füße\nund «mehr»"), QStringLiteral("Named"), uuid(9),
                    Date(760'000'000.25), Date(760'000'100.75)};
    // The kept response is 11, which is inserted only after this entry: writing group metadata
    // does not require the response to exist yet.
    full.paletteMetadata =
        HistoryGroupMetadata{uuid(20), QStringLiteral("Make it clearer"), QStringLiteral("shorter"), uuid(11)};
    const PromptStub bare = stub(2, 700'000'000);
    insert(full);
    insert(bare);

    StubResponse first{uuid(11),          uuid(1),   QStringLiteral("Antwort"), Date(760'000'001.5),
                       uuid(9),           QStringLiteral("Rewrite."), std::nullopt, 1'234};
    first.paletteMetadata = HistoryResponseMetadata{uuid(30),
                                                    QStringLiteral("Claude"),
                                                    QStringLiteral("sonnet"),
                                                    QStringLiteral("claude-sonnet-4"),
                                                    QStringLiteral("claude"),
                                                    true,
                                                    true};
    // The text is a null QString. Qt compares null and empty strings as equal, so the value read
    // back matches in either form.
    StubResponse failed = response(12, 1, 760'000'002, QString());
    failed.error = QStringLiteral("timed out");
    insert(first);
    insert(failed);

    const auto stubs = db->queryStubs();
    ASSERT_TRUE(succeeded(stubs));
    // 760 million is later than 700 million, so the full entry leads. Responses run the other way,
    // oldest first.
    EXPECT_EQ(*stubs, (std::vector<PromptStub>{full, bare}));
    const auto responses = db->queryResponses(uuid(1));
    ASSERT_TRUE(succeeded(responses));
    EXPECT_EQ(*responses, (std::vector<StubResponse>{first, failed}));

    // Other readers of the file see upper-case ids, seconds since 1970 and 0/1 flags.
    EXPECT_EQ(scalar("SELECT id || ' ' || typeof(created_at) || ' ' || created_at || ' ' || instruction_id"
                     " FROM prompt_stubs WHERE display_name = 'Named'"),
              QStringLiteral("%1 real 1738307200.25 %2").arg(uuid(1).upperText(), uuid(9).upperText()));
    // The bare condition keeps only rows whose duration is neither NULL nor 0; the failed response
    // has NULL there, so one row is left.
    EXPECT_EQ(scalar("SELECT stub_id || typeof(duration_ms) || duration_ms FROM stub_responses WHERE duration_ms"),
              uuid(1).upperText() + QStringLiteral("integer1234"));
    EXPECT_EQ(scalar("SELECT typeof(incomplete) || incomplete || truncated FROM palette_response_metadata"),
              QStringLiteral("integer11"));
    EXPECT_EQ(scalar("SELECT kept_response_id FROM palette_stub_metadata"), uuid(11).upperText());
}

TEST_F(HistoryStatementsTest, ListsAreOrderedAndBounded)
{
    // One transaction around the loop spares SQLite a commit for each of the 501 rows.
    run("BEGIN");
    // 501 and 7919 share no factor, so index * 7919 % 501 takes every value from 0 to 500 once,
    // starting 0, 404, 307, 210. All times are therefore distinct.
    for (int index = 0; index < 501; ++index) {
        // Times 0 to 500 out of order, so the order comes from the statement.
        const Date createdAt(double((index * 7919) % 501));
        insert(PromptStub{Uuid::generate(), QStringLiteral("p"), std::nullopt, std::nullopt, createdAt, createdAt});
    }
    run("COMMIT");
    const auto stubs = db->queryStubs();
    ASSERT_TRUE(succeeded(stubs));
    ASSERT_EQ(stubs->size(), 500u);
    EXPECT_EQ(stubs->front().createdAt, Date(500));
    EXPECT_EQ(stubs->back().createdAt, Date(1));  // the oldest (0) is left out
    EXPECT_TRUE(std::is_sorted(stubs->begin(), stubs->end(),
                               [](const PromptStub& a, const PromptStub& b) { return a.createdAt > b.createdAt; }));
    // The count includes the entry that the list's bound of 500 leaves out, which is why the
    // pruning below can work out from it how many entries are too many.
    EXPECT_EQ(db->stubCount(), 501);

    // The store's pruning after the next insert.
    insert(stub(251, 1'000));
    // There are 502 entries now, so 502 - 500 = 2 are deleted: those at times 0 and 1. The oldest
    // one left is at 2.
    ASSERT_TRUE(succeeded(db->deleteOldestStubs(*db->stubCount() - 500)));
    EXPECT_EQ(db->stubCount(), 500);
    const auto pruned = db->queryStubs();
    ASSERT_TRUE(succeeded(pruned));
    EXPECT_EQ(pruned->back().createdAt, Date(2));
}

TEST_F(HistoryStatementsTest, ResponsesAreTheStubsOwnOldestFirst)
{
    insert(stub(1, 10));
    insert(stub(2, 20));
    insert(response(11, 1, 30));
    insert(response(12, 1, 5));
    insert(response(13, 2, 1));
    insert(response(14, 1, 15));
    // Response 13 is the oldest of the four but belongs to stub 2. For stub 1 the times 5, 15 and
    // 30 put 12 first, then 14, then 11, although 11 was inserted first.
    const auto responses = db->queryResponses(uuid(1));
    ASSERT_TRUE(succeeded(responses));
    std::vector<Uuid> ids;
    for (const auto& value : *responses) {
        ids.push_back(value.id);
    }
    EXPECT_EQ(ids, (std::vector<Uuid>{uuid(12), uuid(14), uuid(11)}));
    // An unknown stub id gives an empty list, not an error.
    EXPECT_EQ(db->queryResponses(uuid(99)), std::vector<StubResponse>());
}

TEST_F(HistoryStatementsTest, UnusableRowsAreLeftOutOfListsButRefuseASearch)
{
    insert(stub(1, 10));
    insert(stub(2, 20));
    // X'70FF' is 'p' followed by a byte that cannot occur in UTF-8, so this row has a good id and
    // unreadable text. The next one is the reverse: readable text under an id that is no UUID.
    run("INSERT INTO prompt_stubs VALUES ('" + idText(3) + "', CAST(X'70FF' AS TEXT), NULL, NULL, 30, 30)");
    run("INSERT INTO prompt_stubs VALUES ('not-a-uuid', 'prompt x', NULL, NULL, 40, 40)");
    insert(response(11, 1, 1));
    run("INSERT INTO stub_responses VALUES ('bad', '" + idText(1) + "', 'answer', 2, NULL, NULL, NULL, NULL)");
    run("INSERT INTO stub_responses VALUES ('" + idText(12) + "', '" + idText(1)
         + "', CAST(X'FF' AS TEXT), 3, NULL, NULL, NULL, NULL)");

    EXPECT_EQ(stubIDs(db->queryStubs()), (std::vector<Uuid>{uuid(2), uuid(1)}));
    const auto responses = db->queryResponses(uuid(1));
    ASSERT_TRUE(succeeded(responses));
    ASSERT_EQ(responses->size(), 1u);
    EXPECT_EQ(responses->front().id, uuid(11));

    // The damaged text starts with "p", so every one of these matches it.
    EXPECT_TRUE(failsWith(db->searchHistory(QStringLiteral("p"), 50), kInvalidRow));
    // An empty query matches all entries, the damaged ones included.
    EXPECT_TRUE(failsWith(db->searchHistory(QString(), 50), kInvalidRow));
    // The text of this match is readable; the search fails because the row's id is not.
    EXPECT_TRUE(failsWith(db->searchHistory(QStringLiteral("prompt x"), 50), kInvalidRow));
    // A search that the damaged rows do not match is unaffected.
    EXPECT_EQ(stubIDs(db->searchHistory(QStringLiteral("prompt 2"), 50)), std::vector<Uuid>{uuid(2)});
}

// One stored text of one row at `bytes`, the row's other texts short.
struct StoredText {
    const char* name;
    const char* table;  // "prompt_stubs" or "stub_responses"
    const char* column;
    int bytes;
    // The value is stored as a blob instead of text; the limit applies to it just the same.
    bool asBlob;
    // Whether the reads are expected to return the row. If not, the list it belongs to counts it
    // as over the limit.
    bool listed;
};

TEST_F(HistoryStatementsTest, ARowHoldingATextOverItsLimitIsLeftOutOfEveryReadAndCounted)
{
    constexpr int kLimit = int(SQLiteDatabase::kHistoryTextBytes);
    // The limit is inclusive: a text of exactly kLimit bytes is listed, one byte more is not.
    const StoredText cases[] = {
        {"an entry's text at the limit", "prompt_stubs", "text", kLimit, false, true},
        {"an entry's text one byte over", "prompt_stubs", "text", kLimit + 1, false, false},
        {"an entry's text over, stored as a blob", "prompt_stubs", "text", kLimit + 1, true, false},
        {"an entry's display name over", "prompt_stubs", "display_name", kLimit + 1, false, false},
        {"a response's text at the limit", "stub_responses", "text", kLimit, false, true},
        {"a response's text over", "stub_responses", "text", kLimit + 1, false, false},
        {"a response's instruction snapshot over", "stub_responses", "instruction_snapshot", kLimit + 1, false,
         false},
        {"a response's error over", "stub_responses", "error", kLimit + 1, false, false},
    };
    for (const StoredText& stored : cases) {
        SCOPED_TRACE(stored.name);
        // Deleting the entries takes their responses with them, so ids 1 and 11 can be inserted
        // again in each round.
        run("DELETE FROM prompt_stubs");
        insert(stub(1, 10));
        insert(response(11, 1, 1));
        // Every text of the row holds "needle", the long one followed by as
        // many x as make it `bytes` long.
        std::string value = "'needle' || " + repeatedSQL(stored.bytes - 6, "x");
        // 'needle' is 6 bytes, hence the bytes - 6 copies of x. The cast changes the stored type
        // and leaves the length as it is.
        if (stored.asBlob) {
            value = "CAST(" + value + " AS BLOB)";
        }
        const std::string column = stored.column;
        // The column under test gets the long value and the others passed through here a short
        // 'needle'. A search that ignored the limit would then still find the row by its short
        // text.
        const auto text = [&](const char* name) { return column == name ? value : std::string("'needle'"); };
        const bool ofEntry = std::string(stored.table) == "prompt_stubs";
        // After the short entry and response.
        const std::string later = std::to_string(Date(20).secondsSince1970());
        // Raw rows hold seconds since 1970, so Date(20) has to be converted first; a bare 20 would
        // sort before the entry at Date(10).
        if (ofEntry) {
            run("INSERT INTO prompt_stubs VALUES ('" + idText(2) + "', " + text("text") + ", "
                + (column == "display_name" ? value : "NULL") + ", NULL, " + later + ", " + later + ")");
        } else {
            run("INSERT INTO stub_responses VALUES ('" + idText(12) + "', '" + idText(1) + "', " + text("text")
                + ", " + later + ", NULL, " + text("instruction_snapshot") + ", " + text("error") + ", NULL)");
        }

        // Starting from 99 shows that the call sets the counter even when no row is over the
        // limit.
        std::size_t over = 99;
        const auto stubs = db->queryStubs(&over);
        const std::vector<Uuid> entries = ofEntry && stored.listed ? std::vector<Uuid>{uuid(2), uuid(1)}
                                                                   : std::vector<Uuid>{uuid(1)};
        EXPECT_EQ(stubIDs(stubs), entries);
        EXPECT_EQ(over, ofEntry && !stored.listed ? 1u : 0u);
        if (ofEntry && stored.listed) {
            // The stored text is plain ASCII, so the QString's length in UTF-16 units equals the
            // number of bytes.
            EXPECT_EQ(stubs->front().text.size(), kLimit);
        }

        over = 99;
        const auto responses = db->queryResponses(uuid(1), &over);
        ASSERT_TRUE(succeeded(responses));
        std::vector<Uuid> answers;
        for (const StubResponse& value : *responses) {
            answers.push_back(value.id);
        }
        EXPECT_EQ(answers, !ofEntry && stored.listed ? (std::vector<Uuid>{uuid(11), uuid(12)})
                                                     : std::vector<Uuid>{uuid(11)});
        EXPECT_EQ(over, !ofEntry && !stored.listed ? 1u : 0u);

        // A row left out neither matches a search nor refuses it.
        const std::vector<Uuid> matches = !stored.listed ? std::vector<Uuid>{}
                                          : ofEntry      ? std::vector<Uuid>{uuid(2)}
                                                         : std::vector<Uuid>{uuid(1)};
        // Entry 1 and response 11 do not contain 'needle'. An entry at the limit therefore makes
        // entry 2 match, a response at the limit makes entry 1 match through it, and a row over
        // the limit makes nothing match.
        EXPECT_EQ(stubIDs(db->searchHistory(QStringLiteral("needle"), 50)), matches);
        EXPECT_EQ(stubIDs(db->searchHistory(QString(), 50)), entries);
    }
}

// Every column of the four history tables, as the schema has them.
std::vector<std::pair<std::string, std::string>> historyColumns(SQLiteDatabase& db)
{
    std::vector<std::pair<std::string, std::string>> columns;
    for (const char* table : {"prompt_stubs", "palette_stub_metadata", "stub_responses", "palette_response_metadata"}) {
        const QStringList names =
            test::scalarText(db, std::string("SELECT group_concat(name, ',') FROM pragma_table_info('") + table + "')")
                .split(u',');
        for (const QString& name : names) {
            columns.emplace_back(table, name.toStdString());
        }
    }
    return columns;
}

TEST_F(HistoryStatementsTest, AValueOverTheLimitInAnyColumnLeavesItsRowOutOfEveryReadAndTheOthersListed)
{
    const auto columns = historyColumns(*db);
    // 6 + 5 + 8 + 8 columns, in the order of the tables. The names are read from the schema, so a
    // new column changes this sum, and the expectations in the loop have to be checked for it
    // before the number is raised.
    ASSERT_EQ(columns.size(), 27u);
    for (const auto& [table, column] : columns) {
        SCOPED_TRACE(table + "." + column);
        // Called again by hand for a new database, because each round leaves a damaged row behind.
        SetUp();
        const auto withMetadata = [](PromptStub value) {
            // Tags 1 and 2 give groups 41 and 42, so the two entries do not share one.
            value.paletteMetadata = HistoryGroupMetadata{uuid(40 + value.id.bytes()[15]), QStringLiteral("name"),
                                                         QStringLiteral("nudge")};
            return value;
        };
        const auto answered = [](StubResponse value) {
            value.paletteMetadata = target(30);
            return value;
        };
        insert(withMetadata(stub(1, 10)));
        insert(withMetadata(stub(2, 20)));
        insert(answered(response(11, 1, 11)));
        insert(answered(response(12, 1, 12, QStringLiteral("second answer"))));
        insert(answered(response(21, 2, 21)));
        // Entry 2, its metadata, response 12 or its metadata gets the value;
        // outside bytes pass no constraint.
        const std::string row = table == "prompt_stubs"            ? "id = '" + idText(2) + "'"
                                : table == "palette_stub_metadata" ? "stub_id = '" + idText(2) + "'"
                                : table == "stub_responses"        ? "id = '" + idText(12) + "'"
                                                                   : "response_id = '" + idText(12) + "'";
        run("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON");
        // 6 bytes of 'needle' and limit - 5 copies of x come to one byte over the limit.
        run("UPDATE " + table + " SET " + column + " = 'needle' || "
            + repeatedSQL(int(SQLiteDatabase::kHistoryTextBytes) - 5, "x") + " WHERE " + row);
        run("PRAGMA foreign_keys = ON; PRAGMA ignore_check_constraints = OFF");

        // A metadata row or response whose key is over the limit belongs to
        // no entry read; any other column leaves its row out, and an entry or
        // response with it.
        const bool entryOut = table == "prompt_stubs" || (table == "palette_stub_metadata" && column != "stub_id");
        // stub_id is what ties the metadata to entry 2. Once it no longer matches, the entry is
        // still listed, as one that has no metadata.
        const bool entryBare = table == "palette_stub_metadata" && column == "stub_id";
        // Damage of either kind keeps response 12 out of the list, but only damage in
        // stub_responses also hides it from the search for 'second' below.
        const bool responseOut = table == "stub_responses"
            || (table == "palette_response_metadata" && column != "response_id");
        const bool responseBare = table == "palette_response_metadata" && column == "response_id";
        // A response whose stub_id was overwritten is not found for entry 1 at all, so it is
        // missing from the list without being counted.
        const bool responseCounted = responseOut && column != "stub_id";

        std::size_t over = 99;
        const auto stubs = db->queryStubs(&over);
        const std::vector<Uuid> entries = entryOut ? std::vector<Uuid>{uuid(1)} : std::vector<Uuid>{uuid(2), uuid(1)};
        EXPECT_EQ(stubIDs(stubs), entries);
        EXPECT_EQ(over, entryOut ? 1u : 0u);
        if (!entryOut && succeeded(stubs)) {
            // Entry 2 is the newer one and so comes first; it is the one that may be damaged.
            // Entry 1 keeps its metadata in each round.
            EXPECT_EQ(stubs->front().paletteMetadata.has_value(), !entryBare);
            EXPECT_TRUE(stubs->back().paletteMetadata);
        }
        EXPECT_EQ(stubIDs(db->searchHistory(QString(), 50)), entries);

        over = 99;
        const auto responses = db->queryResponses(uuid(1), &over);
        ASSERT_TRUE(succeeded(responses));
        std::vector<Uuid> answers;
        for (const StubResponse& value : *responses) {
            answers.push_back(value.id);
            EXPECT_EQ(value.paletteMetadata.has_value(), !(responseBare && value.id == uuid(12)));
        }
        EXPECT_EQ(answers, responseOut ? std::vector<Uuid>{uuid(11)} : (std::vector<Uuid>{uuid(11), uuid(12)}));
        EXPECT_EQ(over, responseCounted ? 1u : 0u);
        // Entry 1 matches by response 12's text alone.
        EXPECT_EQ(stubIDs(db->searchHistory(QStringLiteral("second"), 50)),
                  table == "stub_responses" ? std::vector<Uuid>{} : std::vector<Uuid>{uuid(1)});
        // Response 21 is expected even in the round that overwrites the id of entry 2: the read
        // goes by the response's own stub_id, which still holds the old value.
        const auto others = db->queryResponses(uuid(2));
        ASSERT_TRUE(succeeded(others));
        EXPECT_EQ(others->size(), 1u);
    }
}

struct StoredGroupMetadata {
    const char* name;
    std::string columns;  // group_id, instruction_name, nudge, kept_response_id
    // If false, the list and the search are both expected to fail with kInvalidRow, not just to
    // drop the entry.
    bool valid;
};

TEST_F(HistoryStatementsTest, StoredStubMetadataIsCheckedAndOneBadRowFailsTheList)
{
    const std::string group = "'" + idText(20) + "'";
    // Limits are in UTF-8 bytes and inclusive: 256 'é' are 512 bytes and pass, an 'x' in front
    // makes 513. Ids have to be stored as text in plain UUID form, in either letter case; the blob
    // is refused although its bytes spell a valid id.
    const std::vector<StoredGroupMetadata> cases = {
        {"only a group", group + ", NULL, NULL, NULL", true},
        {"lower-case ids", "lower(" + group + "), 'name', 'nudge', lower('" + idText(11) + "')", true},
        {"512-byte name and 4,096-byte nudge", group + ", " + repeatedSQL(256, "é") + ", " + repeatedSQL(4096, "n")
             + ", NULL", true},
        {"group that is no UUID", "'group', NULL, NULL, NULL", false},
        {"group in braces", "'{" + idText(20) + "}', NULL, NULL, NULL", false},
        {"group stored as a blob", "CAST(" + group + " AS BLOB), NULL, NULL, NULL", false},
        {"513-byte name", group + ", 'x' || " + repeatedSQL(256, "é") + ", NULL, NULL", false},
        {"name stored as a number", group + ", 5, NULL, NULL", false},
        {"4,097-byte nudge", group + ", NULL, " + repeatedSQL(4097, "n") + ", NULL", false},
        {"nudge with NUL", group + ", NULL, 'a' || char(0) || 'b', NULL", false},
        {"nudge that is not UTF-8", group + ", NULL, CAST(X'FE' AS TEXT), NULL", false},
        {"kept response that is no UUID", group + ", NULL, NULL, 'kept'", false},
        {"kept response stored as a number", group + ", NULL, NULL, 7", false},
    };
    for (const auto& testCase : cases) {
        // Each case needs its own database, since ids 1 and 2 are inserted again and the tables
        // are replaced again.
        SetUp();
        loosenMetadataTables();
        insert(stub(1, 10));
        insert(stub(2, 20));
        // Only entry 1 gets a metadata row. It is the older one, so it is found at index 1, and
        // entry 2 without metadata at index 0.
        run("INSERT INTO palette_stub_metadata VALUES ('" + idText(1) + "', " + testCase.columns + ")");
        const auto stubs = db->queryStubs();
        if (testCase.valid) {
            ASSERT_TRUE(succeeded(stubs)) << testCase.name;
            ASSERT_EQ(stubs->size(), 2u);
            EXPECT_FALSE(stubs->at(0).paletteMetadata) << testCase.name;
            ASSERT_TRUE(stubs->at(1).paletteMetadata) << testCase.name;
            EXPECT_EQ(stubs->at(1).paletteMetadata->groupID, uuid(20)) << testCase.name;
        } else {
            // Entry 2 is sound, yet the read fails as a whole. A malformed row in prompt_stubs is
            // treated differently: the list skips it.
            EXPECT_TRUE(failsWith(stubs, kInvalidRow)) << testCase.name;
            EXPECT_TRUE(failsWith(db->searchHistory(QString(), 50), kInvalidRow)) << testCase.name;
        }
    }
}

struct StoredResponseMetadata {
    const char* name;
    // target_id, target_name, requested_model, reported_model, cli, incomplete, truncated
    std::string columns;
    bool valid;
};

TEST_F(HistoryStatementsTest, StoredResponseMetadataIsCheckedAndOneBadRowFailsTheList)
{
    const std::string id = "'" + idText(30) + "'";
    // The target name must be present and not empty, while the models and cli may be NULL. Names
    // may take 512 bytes but a model only 256, so 257 of 'm' are one too many. The flags have to
    // be stored as the integers 0 or 1: the text '1' and the real 1.0 are refused, not converted.
    const std::vector<StoredResponseMetadata> cases = {
        {"smallest", id + ", 'C', NULL, NULL, NULL, 0, 0", true},
        {"limits",
         "lower(" + id + "), " + repeatedSQL(256, "é") + ", " + repeatedSQL(256, "m") + ", '', 'cli', 1, 1", true},
        {"target that is no UUID", "'target', 'C', NULL, NULL, NULL, 0, 0", false},
        {"empty target name", id + ", '', NULL, NULL, NULL, 0, 0", false},
        {"NULL target name", id + ", NULL, NULL, NULL, NULL, 0, 0", false},
        {"513-byte target name", id + ", 'x' || " + repeatedSQL(256, "é") + ", NULL, NULL, NULL, 0, 0", false},
        {"257-byte requested model", id + ", 'C', " + repeatedSQL(257, "m") + ", NULL, NULL, 0, 0", false},
        {"reported model with NUL", id + ", 'C', NULL, char(0), NULL, 0, 0", false},
        {"cli stored as a number", id + ", 'C', NULL, NULL, 3, 0, 0", false},
        {"incomplete 2", id + ", 'C', NULL, NULL, NULL, 2, 0", false},
        {"incomplete as text", id + ", 'C', NULL, NULL, NULL, '1', 0", false},
        {"incomplete NULL", id + ", 'C', NULL, NULL, NULL, NULL, 0", false},
        {"truncated as a real", id + ", 'C', NULL, NULL, NULL, 0, 1.0", false},
        {"truncated -1", id + ", 'C', NULL, NULL, NULL, 0, -1", false},
    };
    for (const auto& testCase : cases) {
        SetUp();
        loosenMetadataTables();
        insert(stub(1, 10));
        insert(response(11, 1, 1));
        insert(response(12, 1, 2));
        // Response 12 is the later of the two, so its metadata is expected at index 1; response 11
        // has none.
        run("INSERT INTO palette_response_metadata VALUES ('" + idText(12) + "', " + testCase.columns + ")");
        const auto responses = db->queryResponses(uuid(1));
        if (testCase.valid) {
            ASSERT_TRUE(succeeded(responses)) << testCase.name;
            ASSERT_EQ(responses->size(), 2u);
            EXPECT_FALSE(responses->at(0).paletteMetadata) << testCase.name;
            ASSERT_TRUE(responses->at(1).paletteMetadata) << testCase.name;
            EXPECT_EQ(responses->at(1).paletteMetadata->targetID, uuid(30)) << testCase.name;
        } else {
            EXPECT_TRUE(failsWith(responses, kInvalidRow)) << testCase.name;
        }
    }
    // The flags read as stored.
    SetUp();
    loosenMetadataTables();
    insert(stub(1, 10));
    insert(response(11, 1, 1));
    // The two flags differ, so reading one for the other would show. requested_model is '' and
    // reported_model is NULL: the first comes back as an empty string, the second as no value.
    run("INSERT INTO palette_response_metadata VALUES ('" + idText(11) + "', " + id + ", 'C', '', NULL, 'x', 0, 1)");
    const auto responses = db->queryResponses(uuid(1));
    ASSERT_TRUE(succeeded(responses));
    EXPECT_EQ(responses->at(0).paletteMetadata,
              (HistoryResponseMetadata{uuid(30), QStringLiteral("C"), QString(), std::nullopt, QStringLiteral("x"),
                                       false, true}));
}

TEST_F(HistoryStatementsTest, MetadataThatBreaksALimitIsNotWritten)
{
    insert(stub(1, 10));
    insert(response(11, 1, 1));
    struct GroupCase {
        const char* name;
        HistoryGroupMetadata metadata;
        bool valid;
    };
    // '€' takes 3 bytes in UTF-8. 1,365 of them are 4,095 bytes, so 'ab' makes 4,097 and 'a'
    // exactly 4,096; 171 of them are 513. In characters these texts are far below the limits, so a
    // check that counted characters would let them through.
    const std::vector<GroupCase> groups = {
        {"4,097-byte nudge", {uuid(20), std::nullopt, repeated(1'365, u"€") + QStringLiteral("ab")}, false},
        {"513-byte name", {uuid(20), repeated(171, u"€")}, false},
        {"name with NUL", {uuid(20), QString(QChar(0))}, false},
        {"at the limits", {uuid(20), repeated(256, u"é"), repeated(1'365, u"€") + QStringLiteral("a")}, true},
    };
    for (const auto& testCase : groups) {
        const auto result = db->insertHistoryGroupMetadata(uuid(1), testCase.metadata);
        if (testCase.valid) {
            EXPECT_TRUE(succeeded(result)) << testCase.name;
        } else {
            EXPECT_TRUE(failsWith(result, kInvalidRow)) << testCase.name;
        }
    }
    // The one row comes from the last case; the three refused writes left nothing behind.
    EXPECT_EQ(rows("palette_stub_metadata"), 1);

    struct TargetCase {
        const char* name;
        HistoryResponseMetadata metadata;
        bool valid;
    };
    // 85 * 3 + 2 = 257 bytes in only 87 characters.
    const QString model257 = repeated(85, u"€") + QStringLiteral("ab");
    // In the last case 128 'é' fill the 256 bytes of the requested model and of cli. An empty
    // reported model is accepted, unlike an empty name.
    const std::vector<TargetCase> targets = {
        {"empty name", {uuid(30), QString()}, false},
        {"513-byte name", {uuid(30), repeated(171, u"€")}, false},
        {"name with NUL", {uuid(30), QStringLiteral("a") + QChar(0)}, false},
        {"257-byte requested model", {uuid(30), QStringLiteral("C"), model257}, false},
        {"257-byte reported model", {uuid(30), QStringLiteral("C"), std::nullopt, model257}, false},
        {"cli with NUL", {uuid(30), QStringLiteral("C"), std::nullopt, std::nullopt, QString(QChar(0))}, false},
        {"at the limits",
         {uuid(30), repeated(256, u"é"), repeated(128, u"é"), QString(), repeated(128, u"é")},
         true},
    };
    for (const auto& testCase : targets) {
        const auto result = db->insertHistoryResponseMetadata(uuid(11), testCase.metadata);
        if (testCase.valid) {
            EXPECT_TRUE(succeeded(result)) << testCase.name;
        } else {
            EXPECT_TRUE(failsWith(result, kInvalidRow)) << testCase.name;
        }
    }
    EXPECT_EQ(rows("palette_response_metadata"), 1);
}

TEST_F(HistoryStatementsTest, AFailedMetadataWriteLeavesNoStubInTheStoresTransaction)
{
    PromptStub value = stub(1, 10);
    // The entry is inserted without error and only its metadata, with a nudge of 4,097 bytes, is
    // refused. Returning that error from the callback rolls the transaction back, so the entry
    // goes as well.
    const auto result = db->inExclusiveTransaction([&]() -> DatabaseResult<void> {
        if (auto inserted = db->insertStub(value); !inserted) {
            return inserted;
        }
        return db->insertHistoryGroupMetadata(value.id, {uuid(20), std::nullopt, QString(4'097, u'n')});
    });
    EXPECT_TRUE(failsWith(result, kInvalidRow));
    EXPECT_EQ(db->stubCount(), 0);
}

TEST_F(HistoryStatementsTest, ConstraintFailuresAreStepFailures)
{
    // 19 is SQLITE_CONSTRAINT. The values themselves pass the write checks and it is SQLite that
    // refuses the row, so the error is a step failure and not kInvalidRow.
    const DatabaseError constraint = SQLiteError::stepFailed(19);
    insert(stub(1, 10));
    insert(response(11, 1, 1));
    // Refused in turn: a second entry with the same id, metadata for an entry that does not exist,
    // and a second metadata row for an entry and for a response.
    EXPECT_TRUE(failsWith(db->insertStub(stub(1, 20)), constraint));
    EXPECT_TRUE(failsWith(db->insertHistoryGroupMetadata(uuid(2), {uuid(20)}), constraint));
    ASSERT_TRUE(succeeded(db->insertHistoryGroupMetadata(uuid(1), {uuid(20)})));
    EXPECT_TRUE(failsWith(db->insertHistoryGroupMetadata(uuid(1), {uuid(21)}), constraint));
    ASSERT_TRUE(succeeded(db->insertHistoryResponseMetadata(uuid(11), target(30))));
    EXPECT_TRUE(failsWith(db->insertHistoryResponseMetadata(uuid(11), target(31)), constraint));

    ASSERT_TRUE(succeeded(db->deleteStub(uuid(1))));
    // The same stub id was good for response 11 above; with the entry deleted, a new response has
    // nothing to refer to.
    EXPECT_TRUE(failsWith(db->insertResponse(response(12, 1, 2)), constraint));
}

TEST_F(HistoryStatementsTest, KeepingAResponse)
{
    PromptStub group = stub(1, 10);
    group.paletteMetadata = HistoryGroupMetadata{uuid(20)};
    insert(group);
    insert(stub(2, 20));  // no group metadata
    // Makes a response that can be kept: it has text, no error, and metadata with both flags
    // false. The variants built from it below each break one of these conditions.
    auto eligible = [](std::uint8_t tag, std::uint8_t stubTag) {
        StubResponse value = response(tag, stubTag, tag);
        value.paletteMetadata = target(tag);
        return value;
    };
    insert(eligible(11, 1));
    insert(eligible(12, 1));
    insert(eligible(13, 2));
    StubResponse withError = eligible(14, 1);
    withError.error = QStringLiteral("failed");
    StubResponse empty = eligible(15, 1);
    empty.text.clear();
    StubResponse incomplete = eligible(16, 1);
    incomplete.paletteMetadata->incomplete = true;
    StubResponse truncated = eligible(17, 1);
    truncated.paletteMetadata->truncated = true;
    StubResponse bare = response(18, 1, 18);
    // All of them can be stored. Whether a response qualifies is checked when it is kept, not when
    // it is written.
    for (const auto& value : {withError, empty, incomplete, truncated, bare}) {
        insert(value);
    }
    auto kept = [&] {
        return scalar("SELECT kept_response_id FROM palette_stub_metadata WHERE stub_id = '" + idText(1) + "'");
    };

    ASSERT_TRUE(succeeded(db->keepHistoryResponse(uuid(1), uuid(11))));
    EXPECT_EQ(kept(), uuid(11).upperText());

    struct Refused {
        const char* name;
        std::uint8_t stubTag;
        std::uint8_t responseTag;
    };
    // Response 13 qualifies by itself but belongs to stub 2, and 99 was never inserted. Each
    // refusal gives the same notFound error, so a caller cannot tell the reason from it.
    const std::vector<Refused> refused = {
        {"error", 1, 14},       {"empty text", 1, 15}, {"incomplete", 1, 16},         {"truncated", 1, 17},
        {"no metadata", 1, 18}, {"other stub", 1, 13}, {"unknown response", 1, 99},
    };
    for (const auto& testCase : refused) {
        EXPECT_TRUE(failsWith(db->keepHistoryResponse(uuid(testCase.stubTag), uuid(testCase.responseTag)), kNotFound))
            << testCase.name;
        // A refusal leaves the earlier choice in place.
        EXPECT_EQ(kept(), uuid(11).upperText()) << testCase.name;
    }

    // Keeping another response replaces the earlier choice, as an entry has room for only one.
    ASSERT_TRUE(succeeded(db->keepHistoryResponse(uuid(1), uuid(12))));
    EXPECT_EQ(kept(), uuid(12).upperText());
    const auto stubs = db->queryStubs();
    ASSERT_TRUE(succeeded(stubs));
    // Stub 1 is the older of the two, so it is last in the list.
    EXPECT_EQ(stubs->back().paletteMetadata->keptResponseID, uuid(12));

    // A stub without group metadata has nowhere to record it, and that is no error.
    EXPECT_TRUE(succeeded(db->keepHistoryResponse(uuid(2), uuid(13))));
    // No row was created for stub 2; the one counted is stub 1's.
    EXPECT_EQ(rows("palette_stub_metadata"), 1);
    // The transaction is closed either way.
    EXPECT_TRUE(succeeded(db->run("BEGIN; COMMIT;")));
}

TEST_F(HistoryStatementsTest, SearchMatchesStubAndResponseTextsAsciiCaseInsensitively)
{
    PromptStub named = stub(1, 10);
    named.text = QStringLiteral("Write the Release NOTES");
    named.displayName = QStringLiteral("secret label");
    named.paletteMetadata =
        HistoryGroupMetadata{uuid(20), QStringLiteral("hidden name"), QStringLiteral("hidden nudge")};
    insert(named);
    PromptStub other = stub(2, 20);
    other.text = QStringLiteral("Übersetze das");
    insert(other);
    insert(response(11, 2, 1, QStringLiteral("release notes, translated")));
    insert(stub(3, 30));

    struct Case {
        QString query;
        std::vector<Uuid> expected;
    };
    // 'RELEASE NOTES' matches stub 2 through its response and stub 1 through its own text, the
    // newer first. Display name, instruction name and nudge are not searched. '%' finds nothing
    // because it is taken literally and not as a LIKE wildcard. Stub 3 turns up only for the empty
    // query.
    const std::vector<Case> cases = {
        {QStringLiteral("RELEASE NOTES"), {uuid(2), uuid(1)}},
        {QStringLiteral("notes"), {uuid(2), uuid(1)}},
        {QStringLiteral("Write"), {uuid(1)}},
        {QStringLiteral("übersetze"), {}},  // lower() folds ASCII only
        {QStringLiteral("Übersetze"), {uuid(2)}},
        {QStringLiteral("secret"), {}},
        {QStringLiteral("hidden"), {}},
        {QStringLiteral("%"), {}},
        {QString(), {uuid(3), uuid(2), uuid(1)}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(stubIDs(db->searchHistory(testCase.query, 50)), testCase.expected) << testCase.query.toStdString();
    }
    // The entry found comes back whole, with the display name and metadata that the query itself
    // does not look at.
    const auto found = db->searchHistory(QStringLiteral("write"), 1);
    ASSERT_TRUE(succeeded(found));
    EXPECT_EQ(found->front(), named);
}

TEST_F(HistoryStatementsTest, SearchIsNewestFirstThenByIDAndBoundedByTheLimit)
{
    // Inserted as 3, 1, 2 at the same time, so insertion order cannot produce the expected result;
    // only the id can. The limit of 2 cuts after sorting, which leaves 1 and 2.
    insert(stub(3, 10));
    insert(stub(1, 10));
    insert(stub(2, 10));
    insert(stub(4, 5));
    EXPECT_EQ(stubIDs(db->searchHistory(QString(), 2)), (std::vector<Uuid>{uuid(1), uuid(2)}));
    EXPECT_EQ(stubIDs(db->searchHistory(QStringLiteral("prompt"), 50)),
              (std::vector<Uuid>{uuid(1), uuid(2), uuid(3), uuid(4)}));
}

TEST_F(HistoryStatementsTest, SearchArgumentsAreCheckedBeforeAnything)
{
    struct Case {
        const char* name;
        QString query;
        std::int64_t limit;
        bool valid;
    };
    // Accepted limits run from 1 to 50. A flag is two code points, in UTF-16 four units and in
    // UTF-8 8 bytes, so 64 flags are 256 units. They still pass the limit of 128 characters, which
    // is therefore not counted in QChars.
    const std::vector<Case> cases = {
        {"128 characters", repeated(128, u"é"), 50, true},
        {"512 bytes", repeated(64, u"\U0001F1EB\U0001F1F7"), 1, true},  // 64 flags of 8 bytes
        {"129 characters", QString(129, u'a'), 50, false},
        {"513 bytes", repeated(64, u"\U0001F1EB\U0001F1F7") + QStringLiteral("a"), 50, false},
        {"NUL", QStringLiteral("a") + QChar(0), 50, false},
        {"limit 0", QString(), 0, false},
        {"limit 51", QString(), 51, false},
        {"negative limit", QString(), -1, false},
    };
    // Without tables, anything that reached SQLite would fail to prepare.
    run("DROP TABLE palette_stub_metadata; DROP TABLE palette_response_metadata;");
    for (const auto& testCase : cases) {
        const auto result = db->searchHistory(testCase.query, testCase.limit);
        if (testCase.valid) {
            // These arguments pass the check, so the call goes on to SQLite and fails there for
            // want of the dropped tables. That it is an SQLiteError and not kInvalidRow tells the
            // two apart.
            ASSERT_FALSE(result) << testCase.name;
            EXPECT_TRUE(errorAs<SQLiteError>(result.error())) << testCase.name;
        } else {
            EXPECT_TRUE(failsWith(result, kInvalidRow)) << testCase.name;
        }
    }
}

TEST_F(HistoryStatementsTest, RenamingSetsTheNameAndTheUpdateTime)
{
    insert(stub(1, 10));
    insert(stub(2, 20));
    // updateStubDisplayName takes the time itself, so the test can only bracket it between two
    // readings of the clock.
    const Date before = Clock::live().now();
    ASSERT_TRUE(succeeded(db->updateStubDisplayName(uuid(1), QStringLiteral("Renamed"))));
    const Date after = Clock::live().now();
    auto stubs = db->queryStubs();
    ASSERT_TRUE(succeeded(stubs));
    // Renaming leaves the creation time alone, so the entry keeps its place at index 1, after the
    // newer stub 2.
    const PromptStub& renamed = stubs->at(1);
    EXPECT_EQ(renamed.displayName, QStringLiteral("Renamed"));
    // The millisecond on either side leaves room for rounding between the clock's value and the
    // stored seconds.
    EXPECT_GE(renamed.updatedAt.secondsSince1970(), before.secondsSince1970() - 0.001);
    EXPECT_LE(renamed.updatedAt.secondsSince1970(), after.secondsSince1970() + 0.001);
    EXPECT_EQ(renamed.createdAt, Date(10));
    EXPECT_EQ(stubs->at(0), stub(2, 20));

    // Having no name is stored as SQL NULL, not as an empty string.
    ASSERT_TRUE(succeeded(db->updateStubDisplayName(uuid(1), std::nullopt)));
    EXPECT_EQ(scalar("SELECT display_name FROM prompt_stubs WHERE id = '" + idText(1) + "'"), QStringLiteral("<null>"));
    // Renaming an id that does not exist succeeds without changing or adding a row.
    EXPECT_TRUE(succeeded(db->updateStubDisplayName(uuid(99), QStringLiteral("nobody"))));
    EXPECT_EQ(db->stubCount(), 2);
}

TEST_F(HistoryStatementsTest, DeletingRemovesResponsesAndMetadata)
{
    // Each tag gives one entry, one response and a metadata row for both, created at the time of
    // the tag. All four entries share group 20, as a group id need not be unique.
    for (std::uint8_t tag = 1; tag <= 4; ++tag) {
        PromptStub value = stub(tag, tag);
        value.paletteMetadata = HistoryGroupMetadata{uuid(20)};
        insert(value);
        StubResponse answer = response(std::uint8_t(10 + tag), tag, tag);
        answer.paletteMetadata = target(30);
        insert(answer);
    }
    const std::vector<std::string> tables = {"prompt_stubs", "stub_responses", "palette_stub_metadata",
                                             "palette_response_metadata"};
    auto counts = [&] {
        std::vector<std::int64_t> values;
        for (const auto& table : tables) {
            values.push_back(rows(table));
        }
        return values;
    };

    ASSERT_TRUE(succeeded(db->deleteStub(uuid(3))));
    // Only the entry was named in the call, yet each of the four tables has lost one row.
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{3, 3, 3, 3}));
    EXPECT_TRUE(succeeded(db->deleteStub(uuid(99))));

    // A count of 0 or below deletes nothing. This matters for -1: SQLite takes a negative LIMIT as
    // no limit, so a delete bounded by it would empty the table.
    for (const std::int64_t count : {0, -1}) {
        ASSERT_TRUE(succeeded(db->deleteOldestStubs(count)));
    }
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{3, 3, 3, 3}));
    // Entries 1, 2 and 4 are left at this point, so the two oldest are 1 and 2.
    ASSERT_TRUE(succeeded(db->deleteOldestStubs(2)));
    EXPECT_EQ(stubIDs(db->queryStubs()), std::vector<Uuid>{uuid(4)});
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{1, 1, 1, 1}));

    ASSERT_TRUE(succeeded(db->deleteAllStubs()));
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(db->stubCount(), 0);
}

TEST_F(HistoryStatementsTest, AStatementThatCannotBePreparedIsReportedNotRun)
{
    // Tables that refer to others go first: with foreign keys on, DROP TABLE deletes the table's
    // rows and checks the references to them.
    run("DROP TABLE palette_stub_metadata; DROP TABLE palette_response_metadata;"
         "DROP TABLE stub_responses; DROP TABLE prompt_stubs;");
    // The methods return different result types. Only success or the error matters here, so each
    // result is reduced to DatabaseResult<void> and one loop can check them all.
    std::vector<std::pair<const char*, DatabaseResult<void>>> results;
    auto record = [&](const char* name, const auto& result) {
        if (result) {
            results.emplace_back(name, DatabaseResult<void>());
        } else {
            results.emplace_back(name, std::unexpected(result.error()));
        }
    };
    // The ids, metadata and search arguments passed from here on are all valid, so no argument
    // check can answer before the statement is prepared.
    record("insertStub", db->insertStub(stub(1, 1)));
    record("updateStubDisplayName", db->updateStubDisplayName(uuid(1), std::nullopt));
    record("deleteStub", db->deleteStub(uuid(1)));
    record("queryStubs", db->queryStubs());
    record("stubCount", db->stubCount());
    record("deleteOldestStubs", db->deleteOldestStubs(1));
    record("insertResponse", db->insertResponse(response(11, 1, 1)));
    record("queryResponses", db->queryResponses(uuid(1)));
    record("insertHistoryGroupMetadata", db->insertHistoryGroupMetadata(uuid(1), {uuid(20)}));
    record("insertHistoryResponseMetadata", db->insertHistoryResponseMetadata(uuid(11), target(30)));
    record("keepHistoryResponse", db->keepHistoryResponse(uuid(1), uuid(11)));
    record("searchHistory", db->searchHistory(QString(), 50));
    for (const auto& [name, result] : results) {
        ASSERT_FALSE(result) << name;
        const auto* error = errorAs<SQLiteError>(result.error());
        ASSERT_TRUE(error) << name << ": " << describe(result.error()).toStdString();
        EXPECT_EQ(error->kind, SQLiteError::Kind::PrepareFailed) << name;
    }
    // Checked apart from the others because it fails with a different kind, ExecuteFailed instead
    // of PrepareFailed.
    const auto cleared = db->deleteAllStubs();
    ASSERT_FALSE(cleared);
    ASSERT_TRUE(errorAs<SQLiteError>(cleared.error()));
    EXPECT_EQ(errorAs<SQLiteError>(cleared.error())->kind, SQLiteError::Kind::ExecuteFailed);
    // The failed keep left no transaction open.
    EXPECT_TRUE(succeeded(db->run("BEGIN; COMMIT;")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
