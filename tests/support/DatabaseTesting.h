#pragma once

#include "database/SQLiteDatabase.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivlet::test {

// An assertion that the database call failed with exactly `expected`.
template <class T>
::testing::AssertionResult failsWith(const DatabaseResult<T>& result, const DatabaseError& expected)
{
    if (result) {
        return ::testing::AssertionFailure() << "succeeded, expected " << describe(expected).toStdString();
    }
    if (result.error() != expected) {
        return ::testing::AssertionFailure() << "failed with " << describe(result.error()).toStdString()
                                             << ", expected " << describe(expected).toStdString();
    }
    return ::testing::AssertionSuccess();
}

// An assertion that the database call succeeded, naming the error otherwise.
template <class T>
::testing::AssertionResult succeeded(const DatabaseResult<T>& result)
{
    if (!result) {
        return ::testing::AssertionFailure() << "failed with " << describe(result.error()).toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Replaces each "%1", "%2", ... in raw SQL with the upper-case text of the identifiers.
inline std::string withIDs(std::string sql, std::initializer_list<Uuid> ids)
{
    int number = 1;
    for (const Uuid& id : ids) {
        const std::string marker = "%" + std::to_string(number++);
        for (auto at = sql.find(marker); at != std::string::npos; at = sql.find(marker)) {
            sql.replace(at, marker.size(), id.upperText().toStdString());
        }
    }
    return sql;
}

// Column 0 of the first row of a query, as text, or what stood in its way.
inline QString scalarText(SQLiteDatabase& database, std::string_view sql)
{
    auto statement = database.prepare(sql);
    if (!statement) {
        return QStringLiteral("<prepare failed>");
    }
    const auto row = statement->step();
    if (!row || !*row) {
        return QStringLiteral("<no row>");
    }
    return statement->string(0).value_or(QStringLiteral("<null>"));
}

inline RecipeSlot slotOf(char16_t character)
{
    return *RecipeSlot::fromRawValue(QStringView(&character, 1));
}

// A fresh migrated in-memory connection per test, its log kept off stderr.
class InMemoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = SQLiteDatabase::open(QStringLiteral(":memory:"));
        ASSERT_TRUE(succeeded(opened));
        db = std::move(*opened);
    }

    // Raw SQL, for rows the statements would never write.
    void run(const std::string& sql) { ASSERT_TRUE(succeeded(db->run(sql))) << sql; }

    // A saved prompt with its first revision, through the library's own writer.
    SQLiteDatabase::RecipeWithRevision createRecipe(const QString& name, const QString& text,
                                                    RecipeContentKind kind, Date now,
                                                    const std::optional<QString>& topic = std::nullopt,
                                                    const std::optional<RecipeSlot>& assigning = std::nullopt,
                                                    const std::optional<RecipeSlotBinding>& expected = std::nullopt)
    {
        auto created = db->createRecipe(name, text, 1, kind, topic, std::nullopt, now, Uuid::generate(),
                                        Uuid::generate(), assigning, expected);
        EXPECT_TRUE(succeeded(created));
        return created.value_or(SQLiteDatabase::RecipeWithRevision{});
    }

    LogCapture log;
    std::unique_ptr<SQLiteDatabase> db;
};

} // namespace scrivlet::test
