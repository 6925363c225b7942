/*
 * Checks how one SQLite result row becomes a PromptStub or a StubResponse. The fixture opens an
 * in-memory connection, and rowOf turns a list of SQL literals into a statement already standing
 * on its single row, so the readers run without tables or a schema. Values are taken by position,
 * which makes the order of the literals part of each case. A row yields nothing when its own id or
 * a response's stub id is no plain UUID, or when the text is NULL or not UTF-8; bad values in the
 * other columns only change their own field.
 */
#include "database/HistoryRows.h"

#include "support/LogCapture.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

const QString kID = QStringLiteral("5E1B4C3A-0D2F-4A6B-9C8D-7E6F5A4B3C2D");
const QString kStubID = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const QString kInstructionID = QStringLiteral("FFEEDDCC-BBAA-4998-8776-655443322110");

// One fresh in-memory connection; each case selects literal values as a row.
class HistoryRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = SQLiteDatabase::open(QStringLiteral(":memory:"));
        // A fatal failure here makes GoogleTest skip the test body, so the cases can use the
        // connection without checking it.
        ASSERT_TRUE(opened) << describe(opened.error()).toStdString();
        database = std::move(*opened);
    }

    // Prepares "SELECT <columns>" and steps it onto its one row.
    SQLiteStatement rowOf(const std::string& columns)
    {
        auto statement = database->prepare("SELECT " + columns);
        EXPECT_TRUE(statement) << columns;
        const auto row = statement->step();
        EXPECT_TRUE(row && *row) << columns;
        // The statement is moved out still positioned on its row, so the reader finds the values
        // without stepping again.
        return std::move(*statement);
    }

    test::LogCapture log;  // keeps the migration lines out of the output
    std::unique_ptr<SQLiteDatabase> database;
};

std::string quoted(const QString& text)
{
    return "'" + text.toStdString() + "'";
}

TEST_F(HistoryRowsTest, StubFromAFullRow)
{
    const auto stub = promptStubFromRow(rowOf(quoted(kID) + ", 'Füße', 'Named', " + quoted(kInstructionID)
                                              + ", 1700000000.25, 1700000001.5"));
    ASSERT_TRUE(stub);
    EXPECT_EQ(*stub, (PromptStub{*Uuid::parse(kID), QStringLiteral("Füße"), QStringLiteral("Named"),
                                 Uuid::parse(kInstructionID), Date::fromSecondsSince1970(1'700'000'000.25),
                                 Date::fromSecondsSince1970(1'700'000'001.5)}));
}

TEST_F(HistoryRowsTest, StubRowsThatAreRefusedOrReadLeniently)
{
    struct Case {
        const char* name;
        std::string columns;
        bool usable;
    };
    // Display name, instruction id, creation time and update time; only the id and text before
    // them vary.
    const std::string rest = ", NULL, NULL, 0, 0";
    // Letter case does not matter in an id but form does: braces around a valid UUID are refused.
    // X'61FF62' is 'a', a byte 0xFF that cannot occur in UTF-8, then 'b'.
    const std::vector<Case> cases = {
        {"lower-case id", "lower(" + quoted(kID) + "), 'text'" + rest, true},
        {"empty text", quoted(kID) + ", ''" + rest, true},
        {"NULL id", "NULL, 'text'" + rest, false},
        {"id that is no UUID", "'not-a-uuid', 'text'" + rest, false},
        {"id in braces", "'{" + kID.toStdString() + "}', 'text'" + rest, false},
        {"NULL text", quoted(kID) + ", NULL" + rest, false},
        {"text that is not UTF-8", quoted(kID) + ", CAST(X'61FF62' AS TEXT)" + rest, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(promptStubFromRow(rowOf(testCase.columns)).has_value(), testCase.usable) << testCase.name;
    }

    // The bad instruction id becomes no value, the NULL creation time reads as 0 because SQLite
    // converts NULL to 0.0, and the update time stored as the text '12.5' is converted to 12.5.
    const auto lenient = promptStubFromRow(rowOf(quoted(kID) + ", 'text', NULL, 'not-a-uuid', NULL, '12.5'"));
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->displayName);
    EXPECT_FALSE(lenient->instructionID);
    EXPECT_EQ(lenient->createdAt, Date::fromSecondsSince1970(0));
    EXPECT_EQ(lenient->updatedAt, Date::fromSecondsSince1970(12.5));
    EXPECT_FALSE(lenient->paletteMetadata);
}

TEST_F(HistoryRowsTest, ResponseFromAFullRow)
{
    const auto response = stubResponseFromRow(rowOf(quoted(kID) + ", " + quoted(kStubID) + ", 'Answer', 1700000000.5, "
                                                    + quoted(kInstructionID) + ", 'Be brief.', 'timed out', 4321"));
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, (StubResponse{*Uuid::parse(kID), *Uuid::parse(kStubID), QStringLiteral("Answer"),
                                       Date::fromSecondsSince1970(1'700'000'000.5), Uuid::parse(kInstructionID),
                                       QStringLiteral("Be brief."), QStringLiteral("timed out"), 4'321}));
}

TEST_F(HistoryRowsTest, ResponseRowsThatAreRefusedOrReadLeniently)
{
    struct Case {
        const char* name;
        std::string columns;
        bool usable;
    };
    const std::string ids = quoted(kID) + ", " + quoted(kStubID);
    // Creation time 0, then NULL for instruction id, instruction snapshot, error and duration.
    const std::string rest = ", 0, NULL, NULL, NULL, NULL";
    const std::vector<Case> cases = {
        {"empty text", ids + ", ''" + rest, true},
        {"lower-case stub id", quoted(kID) + ", lower(" + quoted(kStubID) + "), 'a'" + rest, true},
        {"NULL id", "NULL, " + quoted(kStubID) + ", 'a'" + rest, false},
        {"stub id that is no UUID", quoted(kID) + ", 'stub', 'a'" + rest, false},
        {"NULL stub id", quoted(kID) + ", NULL, 'a'" + rest, false},
        {"NULL text", ids + ", NULL" + rest, false},
        {"text that is not UTF-8", ids + ", CAST(X'C0' AS TEXT)" + rest, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(stubResponseFromRow(rowOf(testCase.columns)).has_value(), testCase.usable) << testCase.name;
    }

    struct Duration {
        const char* column;
        std::optional<std::int64_t> expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a duration read as floating
    // point would come back changed. NULL stays distinct from 0, and a negative value passes
    // through.
    const std::vector<Duration> durations = {
        {"NULL", std::nullopt}, {"0", 0}, {"9007199254740993", 9'007'199'254'740'993}, {"-5", -5}};
    for (const auto& duration : durations) {
        const auto response = stubResponseFromRow(
            rowOf(ids + ", 'a', 0, 'not-a-uuid', NULL, NULL, " + std::string(duration.column)));
        ASSERT_TRUE(response) << duration.column;
        EXPECT_EQ(response->durationMs, duration.expected) << duration.column;
        EXPECT_FALSE(response->instructionID);
        EXPECT_FALSE(response->isError());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
