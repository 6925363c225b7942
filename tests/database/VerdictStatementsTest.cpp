/*
 * Checks how verdicts and provider runs are stored in SQLite, read back and evicted. Each test
 * works on its own in-memory database, which the fixture opens before the body runs. Rows go in
 * through the typed insert calls where a faithful round trip is the point, and through raw SQL
 * where a test needs damaged fields or chosen times.
 */
#include "database/SQLiteDatabase.h"

#include "support/DatabaseTesting.h"

#include <gtest/gtest.h>

#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::scalarText;
using test::withIDs;

class VerdictStatementsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = SQLiteDatabase::open(QString::fromUtf8(SQLiteDatabase::kMemoryPath.data()));
        // A fatal failure here keeps the test body from running, so the tests can use db without a
        // null check.
        ASSERT_TRUE(opened.has_value());
        db = std::move(*opened);
    }

    void sql(const std::string& statement)
    {
        // The assertion leaves only this helper: after a failed statement the calling test goes
        // on.
        const auto ran = db->run(statement);
        ASSERT_TRUE(ran.has_value()) << describe(ran.error()).toStdString();
    }

    std::int64_t count(std::string_view table)
    {
        return scalarText(*db, "SELECT COUNT(*) FROM " + std::string(table)).toLongLong();
    }

    std::unique_ptr<SQLiteDatabase> db;
};

TEST_F(VerdictStatementsTest, RecordsRoundTripWithTheirNullsAndTexts)
{
    // The fractions .25 and .5 are exact in binary, so the times can be compared for equality
    // after the round trip.
    const WorkspaceVerdict judged{Uuid::generate(), TaskKind::Shell, QStringLiteral("codex"),
                                  {QStringLiteral("claude"), QStringLiteral("aider")}, VerdictSource::BlindTest, true,
                                  Date::fromSecondsSince1970(1'700'000'000.25)};
    const WorkspaceVerdict tie{Uuid::generate(), std::nullopt, std::nullopt, {}, VerdictSource::SplitTest, false,
                               Date::fromSecondsSince1970(1'700'000'100.5)};
    ASSERT_TRUE(test::succeeded(db->insertVerdict(judged)));
    ASSERT_TRUE(test::succeeded(db->insertVerdict(tie)));
    EXPECT_EQ(scalarText(*db, "SELECT source || '|' || loser_ids FROM cockpit_verdicts WHERE blind = 1"),
              QStringLiteral("blind test|claude,aider"));
    EXPECT_EQ(scalarText(*db, "SELECT COUNT(*) FROM cockpit_verdicts WHERE winner_id IS NULL AND task IS NULL"),
              QStringLiteral("1"));
    // The tie is 100.25 seconds later than judged, so it comes first.
    EXPECT_EQ(db->queryVerdicts(2000), (std::vector<WorkspaceVerdict>{tie, judged}));

    const ProviderRunRecord run{Uuid::generate(), QStringLiteral("gemini"), TaskKind::Docs, 1234, true,
                                QStringLiteral("compare"), Date::fromSecondsSince1970(1'700'000'000.0)};
    ASSERT_TRUE(test::succeeded(db->insertProviderRun(run)));
    EXPECT_EQ(db->queryProviderRuns(5000), std::vector<ProviderRunRecord>{run});
    // A repeated id is refused.
    EXPECT_FALSE(db->insertProviderRun(run).has_value());
}

TEST_F(VerdictStatementsTest, UnusableRowsArePassedOverAndDamagedFieldsReadAsTheirDefaults)
{
    // Without column names the values must follow the table's column order. X'FF' is never valid
    // UTF-8, and X'C3' opens a two-byte character whose second byte is missing.
    sql("INSERT INTO cockpit_verdicts VALUES ('not-a-uuid', NULL, NULL, '', 'compare', 0, 1);"
        "INSERT INTO cockpit_verdicts VALUES ('00000000-0000-4000-8000-000000000001', NULL, NULL, '', 'Compare', 0, 2);"
        "INSERT INTO cockpit_verdicts VALUES ('00000000-0000-4000-8000-000000000002', 'Review', 'x', "
        "',a,,b,', 'compare', 0, 3);"
        "INSERT INTO cockpit_verdicts VALUES ('00000000-0000-4000-8000-000000000003', 'docs', NULL, "
        "'', 'split test', 7, 4);"
        "INSERT INTO provider_runs VALUES ('00000000-0000-4000-8000-000000000004', CAST(X'FF' AS TEXT), NULL, 1, 1, "
        "'run', 1);"
        "INSERT INTO provider_runs VALUES ('00000000-0000-4000-8000-000000000005', 'llm', 'nonsense', 9, 0, "
        "CAST(X'C3' AS TEXT), 2)");
    const auto verdicts = db->queryVerdicts(2000);
    ASSERT_TRUE(verdicts.has_value());
    // The first row has no valid id and the second a source in the wrong case, so both are
    // dropped. Time 4 then comes before time 3.
    ASSERT_EQ(verdicts->size(), 2u);
    EXPECT_EQ((*verdicts)[0].task, TaskKind::Docs);
    EXPECT_TRUE((*verdicts)[0].blind);
    EXPECT_TRUE((*verdicts)[0].loserIDs.isEmpty());
    EXPECT_EQ((*verdicts)[1].task, std::nullopt);  // unknown task, row kept
    EXPECT_EQ((*verdicts)[1].loserIDs, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    const auto runs = db->queryProviderRuns(5000);
    ASSERT_TRUE(runs.has_value());
    // The run with the unreadable provider id is dropped; the one with the unreadable source stays
    // and reads as "run".
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].providerID, QStringLiteral("llm"));
    EXPECT_EQ((*runs)[0].source, QStringLiteral("run"));
    EXPECT_EQ((*runs)[0].task, std::nullopt);
}

TEST_F(VerdictStatementsTest, LoadsAndEvictionsOrderEqualTimesByRow)
{
    // Five verdicts at one time, then one later; ids tell the insertion order.
    for (int i = 1; i <= 5; ++i) {
        // arg fills in the digit, then withIDs puts the whole id into the statement. The pattern
        // has room for one digit, so i must stay below 10.
        sql(withIDs("INSERT INTO cockpit_verdicts VALUES ('%1', NULL, NULL, '', 'compare', 0, 10)",
                    {*Uuid::parse(QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(i))}));
    }
    // Inserted last but with the earlier time 5: it has to rank behind the five rows at 10, so
    // time counts before row.
    sql("INSERT INTO cockpit_verdicts VALUES ('00000000-0000-4000-8000-000000000009', NULL, NULL, '', 'compare', "
        "0, 5)");
    const auto newest = db->queryVerdicts(3);
    ASSERT_TRUE(newest.has_value());
    QStringList ids;
    for (const auto& verdict : *newest) {
        ids << verdict.id.upperText().right(1);
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3")}));

    ASSERT_TRUE(test::succeeded(db->evictVerdictsBeyond(6)));
    EXPECT_EQ(count("cockpit_verdicts"), 6);
    ASSERT_TRUE(test::succeeded(db->evictVerdictsBeyond(3)));
    // An id has 36 characters, so substr from 36 gives its last one. The rows kept are the three
    // that the query chose.
    EXPECT_EQ(scalarText(*db, "SELECT group_concat(substr(id, 36), '') FROM (SELECT id FROM cockpit_verdicts "
                              "ORDER BY rowid)"),
              QStringLiteral("345"));
    ASSERT_TRUE(test::succeeded(db->evictProviderRunsBeyond(0)));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
