/*
 * Checks the database schema from two sides: how a file reaches it through migrations, and what
 * its constraints and triggers then refuse. The migration tests stop a file at a chosen version
 * with migrationCeiling, close it and open it again, so that the later opening has to do the
 * remaining steps. The resulting schema is turned into text and compared with a checked-in file or
 * a fresh in-memory database. The constraint tests start from a migrated in-memory database and
 * send it raw SQL, so the refusals come from SQLite and not from the C++ statements above it.
 */
#include "database/SQLiteDatabase.h"

#include "support/LogCapture.h"
#include "foundation/Files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::LogCapture;

// The checked-in form of the newest schema: every table, index and trigger
// exactly as SQLite stores it.
const QString kSchemaDump = QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/database/schema-v5.sql");

// Holds one folder and one file path per test, so the helpers and the test body open the same file
// in turn and see what the connection before them left in it.
class SchemaTest : public ::testing::Test {
protected:
    QString path() const { return folder.path() + QStringLiteral("/test.sqlite"); }

    // Returns null on failure after marking the test as failed, so callers check the pointer
    // first. The error is read in the streamed message, which gtest evaluates when the expectation
    // fails; on success there is no error to read.
    static std::unique_ptr<SQLiteDatabase> openOrFail(const QString& path,
                                                      const SQLiteDatabase::OpenOptions& options = {})
    {
        auto database = SQLiteDatabase::open(path, options);
        EXPECT_TRUE(database.has_value()) << describe(database.error()).toStdString();
        return database ? std::move(*database) : nullptr;
    }

    // A file left at `version`, as an older build would have left it.
    void makeFileAtVersion(std::int64_t version)
    {
        // The ceiling stops the migrations at `version`; 0 leaves a file with none applied. The
        // connection closes when this helper returns, so the test can open the file afresh. An
        // ASSERT in here ends the helper, not the calling test.
        SQLiteDatabase::OpenOptions options;
        options.migrationCeiling = version;
        auto database = openOrFail(path(), options);
        ASSERT_TRUE(database);
        ASSERT_EQ(database->userVersion(), version);
    }

    // user_version and every schema object, in a stable order.
    static QString dump(SQLiteDatabase& database)
    {
        QString text = QStringLiteral("PRAGMA user_version = %1;\n").arg(database.userVersion().value_or(-1));
        // Names that begin with sqlite_ belong to SQLite itself, such as the automatic indexes
        // behind UNIQUE. The sorting makes the text independent of the order in which the
        // migrations created the objects.
        auto statement = database.prepare(
            "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
        EXPECT_TRUE(statement);
        while (statement && statement->step().value_or(false)) {
            // All four values go into a single arg call, which fills the markers in one pass. With
            // chained calls, a percent sign and digit inside the stored SQL would be taken for a
            // marker.
            text += QStringLiteral("\n-- %1 %2 on %3\n%4;\n")
                        .arg(*statement->string(0), *statement->string(1), *statement->string(2),
                             statement->string(3).value_or(QStringLiteral("(automatic)")));
        }
        return text;
    }

    // -1 stands for SQL that cannot be prepared, a failed step or no row. COUNT(*) is at least 0,
    // so a broken query cannot pass as a result even where 0 is expected.
    static std::int64_t count(SQLiteDatabase& database, std::string_view sql)
    {
        auto statement = database.prepare(sql);
        return statement && statement->step().value_or(false) ? statement->int64(0) : -1;
    }

    // Lists the versions in the order they were logged. The prefix has 19 characters, so mid(19)
    // keeps what follows the "v": "Applied migration v4" gives "4".
    static QStringList applied(const LogCapture& log)
    {
        QStringList versions;
        for (const QString& message : log.messages()) {
            if (message.startsWith(QStringLiteral("Applied migration v"))) {
                versions << message.mid(19);
            }
        }
        return versions;
    }

    // Deleted with its contents when the fixture is destroyed, which comes after the databases
    // local to the test body have closed.
    QTemporaryDir folder;
};

TEST_F(SchemaTest, NewDatabaseMatchesTheCheckedInSchema)
{
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);
    const auto expected = readFile(kSchemaDump, 1 << 20);
    ASSERT_TRUE(expected) << kSchemaDump.toStdString();
    EXPECT_EQ(dump(*database).toStdString(), QString::fromUtf8(*expected).toStdString());

    EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 9);
    // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have a NULL sql and are left out. The
    // fixed counts do not depend on the dump file, so an object missing from both schema and dump
    // still shows up here.
    EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 7);
    EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 4);
}

TEST_F(SchemaTest, EveryEarlierVersionMigratesToTheSameSchema)
{
    auto fresh = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(fresh);
    const QString expected = dump(*fresh);

    // Version 0 has the whole chain to run and version 5 has nothing left: from 3 the log must
    // name 4 and 5, from 5 the list is empty. A new version has to raise both upper bounds, or its
    // log entry finds no match in `pending`.
    for (std::int64_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(version);
        // All rounds share one path. Without the removal, makeFileAtVersion would meet the file of
        // the round before, already at version 5, and the write-ahead log files must not outlive
        // the database they belong to.
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
        makeFileAtVersion(version);

        // Capturing starts after makeFileAtVersion, whose own migrations would otherwise be listed
        // as well.
        LogCapture log;
        auto database = openOrFail(path());
        ASSERT_TRUE(database);
        QStringList pending;
        for (std::int64_t next = version + 1; next <= 5; ++next) {
            pending << QString::number(next);
        }
        EXPECT_EQ(applied(log), pending);
        EXPECT_EQ(dump(*database), expected);
    }
}

TEST_F(SchemaTest, VersionThreeRevisionsReadAsSlotTemplatesAfterMigrating)
{
    makeFileAtVersion(3);
    {
        // The ceiling is needed again, since a plain opening would move the file past version 3
        // before the old rows are in it. The block closes this connection before the real
        // migration starts.
        SQLiteDatabase::OpenOptions options;
        options.migrationCeiling = 3;
        auto database = openOrFail(path(), options);
        ASSERT_TRUE(database);
        // The insert names no content_kind because version 3 has no such column; the kind read
        // back below therefore comes from the migration.
        ASSERT_TRUE(database->run(
            "INSERT INTO recipes(id, name, created_at, updated_at) VALUES ('R', 'n', 0, 0);"
            "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at)"
            " VALUES ('V', 'R', 1, 't', 1, 0);"));
    }
    auto database = openOrFail(path());
    ASSERT_TRUE(database);
    auto row = database->prepare("SELECT content_kind, topic IS NULL, provenance IS NULL FROM recipe_revisions");
    ASSERT_TRUE(row && row->step().value_or(false));
    EXPECT_EQ(row->string(0), QStringLiteral("slotTemplate"));
    EXPECT_EQ(row->int64(1), 1);
    EXPECT_EQ(row->int64(2), 1);
}

TEST_F(SchemaTest, FailedVersionIsRolledBackAndTheFileKeepsTheLastGoodOne)
{
    makeFileAtVersion(3);
    SQLiteDatabase::OpenOptions failing;
    // Versions other than 4 keep their normal text. The extra statement stands after the real ones
    // of version 4, so those have already run when it fails and there is something to roll back.
    failing.ddlOverride = [](Migration migration) {
        std::string text(ddl(migration));
        if (migration == Migration::V4) {
            text += "CREATE TABLE recipes(x);";  // already exists: the version fails at its end
        }
        return text;
    };
    LogCapture log;
    const auto database = SQLiteDatabase::open(path(), failing);
    ASSERT_FALSE(database);
    const auto* error = errorAs<SQLiteError>(database.error());
    ASSERT_NE(error, nullptr) << describe(database.error()).toStdString();
    EXPECT_EQ(error->kind, SQLiteError::Kind::ExecuteFailed);
    EXPECT_TRUE(applied(log).isEmpty());

    // Without the ceiling this opening would use the normal statements, migrate up to 5 and hide
    // what the failure left behind.
    SQLiteDatabase::OpenOptions atThree;
    atThree.migrationCeiling = 3;
    auto reopened = openOrFail(path(), atThree);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->userVersion(), 3);
    // The column, table, index and triggers of version 4 are looked up themselves, because
    // user_version could read 3 even with some of them left in the file.
    EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM pragma_table_info('recipe_revisions') WHERE name = 'content_kind'"),
              0);
    EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'recipe_slot_bindings' OR "
                               "name = 'idx_recipe_revisions_identity' OR type = 'trigger'"),
              0);
}

TEST_F(SchemaTest, VersionFiveTableThatAlreadyExistsFailsTheOpening)
{
    makeFileAtVersion(4);
    {
        // Plants a table under a name that version 5 creates. The migration must fail on it and
        // not carry on with a table whose single column is `x`.
        SQLiteDatabase::OpenOptions atFour;
        atFour.migrationCeiling = 4;
        auto database = openOrFail(path(), atFour);
        ASSERT_TRUE(database && database->run("CREATE TABLE palette_stub_metadata(x)"));
    }
    const auto database = SQLiteDatabase::open(path());
    ASSERT_FALSE(database);
    ASSERT_NE(errorAs<SQLiteError>(database.error()), nullptr);
    EXPECT_EQ(errorAs<SQLiteError>(database.error())->kind, SQLiteError::Kind::ExecuteFailed);
}

// The schema's own guards: content kinds, literal-only slots, the slot text and
// restricted deletes, each failing as a constraint (19).
class SchemaConstraintTest : public SchemaTest {
protected:
    void SetUp() override
    {
        database = openOrFail(QStringLiteral(":memory:"));
        ASSERT_TRUE(database);
        // Recipe T gets the template revision T1 and recipe L the literal revision L1. The tests
        // refer to these identifiers, and gtest builds a new fixture, and so a new database, for
        // each test.
        ASSERT_TRUE(database->run(
            "INSERT INTO recipes(id, name, created_at, updated_at) VALUES ('T', 't', 0, 0), ('L', 'l', 0, 0);"
            "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,"
            " content_kind) VALUES ('T1', 'T', 1, 'x', 1, 0, 'slotTemplate'), ('L1', 'L', 1, 'y', 1, 0,"
            " 'literalPrompt');"));
    }

    // The result code of one statement: 0 when it succeeds.
    int codeOf(std::string_view sql)
    {
        // A single step runs an INSERT, UPDATE or DELETE to its end. SQL that cannot be prepared
        // gives -1, so a misspelt case is not mistaken for a constraint failure.
        auto statement = database->prepare(sql);
        if (!statement) {
            return -1;
        }
        const auto stepped = statement->step();
        if (stepped) {
            return 0;
        }
        const auto* error = errorAs<SQLiteError>(stepped.error());
        return error ? error->code : -1;
    }

    std::unique_ptr<SQLiteDatabase> database;
};

TEST_F(SchemaConstraintTest, GuardsRefuseWhatTheLibraryNeverWrites)
{
    struct Case {
        const char* what;
        const char* sql;
        int code;
    };
    // The cases share one database and their order matters. Refused inserts leave no row, so the
    // id B is free until the digit slot takes it. The letter slot then stores C in Z, which the
    // later cases need: D collides with it, the update tries to move it, and the bindings on L1
    // block the deletes of L1 and L.
    const Case cases[] = {
        {"literal revision in a template recipe",
         "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,"
         " content_kind) VALUES ('T2', 'T', 2, 'z', 1, 0, 'literalPrompt')",
         19},
        {"changing a revision's kind", "UPDATE recipe_revisions SET content_kind = 'slotTemplate' WHERE id = 'L1'",
         19},
        {"unknown kind",
         "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,"
         " content_kind) VALUES ('X1', 'X', 1, 'z', 1, 0, 'other')",
         19},
        {"slot on a template revision",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'A', 'T', 'T1')", 19},
        {"slot on a missing revision",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'A', 'L', 'NONE')", 19},
        {"lower-case slot",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'a', 'L', 'L1')", 19},
        {"two-character slot",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'AB', 'L', 'L1')", 19},
        {"accented capital slot",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'É', 'L', 'L1')", 19},
        {"digit slot", "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', '7', 'L', 'L1')",
         0},
        {"letter slot",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('C', 'Z', 'L', 'L1')", 0},
        {"second binding of a slot",
         "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('D', 'Z', 'L', 'L1')", 19},
        {"moving a binding onto a template revision", "UPDATE recipe_slot_bindings SET recipe_id = 'T', revision_id = 'T1'"
                                                      " WHERE id = 'C'",
         19},
        {"deleting a bound revision", "DELETE FROM recipe_revisions WHERE id = 'L1'", 19},
        {"deleting the recipe of a bound revision", "DELETE FROM recipes WHERE id = 'L'", 19},
        {"deleting an unbound recipe", "DELETE FROM recipes WHERE id = 'T'", 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(codeOf(item.sql), item.code);
    }
    // T1 was still there before the last case, so 0 shows that deleting recipe T took its revision
    // along.
    EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM recipe_revisions WHERE recipe_id = 'T'"), 0)
        << "revisions follow their recipe";
}

TEST_F(SchemaConstraintTest, TriggersNameTheirRule)
{
    // A missing revision fails the foreign key; the trigger's condition is then not true.
    const auto missing = database->run(
        "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'A', 'L', 'NONE')");
    ASSERT_FALSE(missing);
    EXPECT_EQ(errorAs<SQLiteError>(missing.error())->message, QStringLiteral("FOREIGN KEY constraint failed"));

    // Code 19 is the same for checks, foreign keys and triggers, so the message is what tells
    // which rule refused the statement.
    const auto kind = database->run("UPDATE recipe_revisions SET content_kind = 'slotTemplate' WHERE id = 'L1'");
    ASSERT_FALSE(kind);
    EXPECT_EQ(errorAs<SQLiteError>(kind.error())->message, QStringLiteral("recipe content kind conflict"));
    // T1 exists and belongs to T, and A is a valid slot, so the foreign key and the slot check are
    // satisfied and the trigger is what refuses the row.
    const auto slot = database->run(
        "INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES ('B', 'A', 'T', 'T1')");
    ASSERT_FALSE(slot);
    EXPECT_EQ(errorAs<SQLiteError>(slot.error())->message, QStringLiteral("slot requires literal prompt"));
}

TEST_F(SchemaConstraintTest, DeletingAStubCascadesToResponsesAndMetadata)
{
    // Two parallel chains: stub S with response R and stub K with response Q, each stub and
    // response with a metadata row. Deleting S must reach the metadata of R through R itself,
    // which takes two cascades in a row. One row per table is then left, from the K chain; 2 would
    // mean a missing cascade and 0 one that goes too far.
    ASSERT_TRUE(database->run(
        "INSERT INTO prompt_stubs(id, text, created_at, updated_at) VALUES ('S', 's', 0, 0), ('K', 'k', 0, 0);"
        "INSERT INTO stub_responses(id, stub_id, text, created_at) VALUES ('R', 'S', 'r', 0), ('Q', 'K', 'q', 0);"
        "INSERT INTO palette_stub_metadata(stub_id, group_id) VALUES ('S', 'G'), ('K', 'G');"
        "INSERT INTO palette_response_metadata(response_id, target_id, target_name) VALUES ('R', 'T', 'n'),"
        " ('Q', 'T', 'n');"
        "DELETE FROM prompt_stubs WHERE id = 'S';"));
    for (const char* table : {"stub_responses", "palette_stub_metadata", "palette_response_metadata"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM " + std::string(table)), 1) << "the other stub's row stays";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
