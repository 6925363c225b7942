/*
 * Tests the database connection itself: opening and migrating files, refusing unsuitable ones,
 * copying into memory, running statements and transactions, and closing. Files are made in a
 * temporary folder and then examined from outside through their mode, inode, bytes and neighbours,
 * so that effects on disk are checked and not only return values. Several tests also watch the
 * process-wide record of open files, which is looked up by connection identifier and gains an
 * entry for each open database file. Migrations are followed through captured log messages, so a
 * capture has to start before the opening it observes.
 */
#include "database/SQLiteDatabase.h"

#include "support/DatabaseTesting.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::LogCapture;

// A private folder per test for database files.
class SQLiteDatabaseTest : public ::testing::Test {
protected:
    QString pathOf(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }

    // Reports a failed opening but does not stop the test, so callers have to assert the pointer
    // before they use it. The error is read only when the expectation fails, which matters because
    // a successful result has none.
    static std::unique_ptr<SQLiteDatabase> openOrFail(const QString& path,
                                                      const SQLiteDatabase::OpenOptions& options = {})
    {
        auto database = SQLiteDatabase::open(path, options);
        EXPECT_TRUE(database.has_value()) << describe(database.error()).toStdString();
        return database ? std::move(*database) : nullptr;
    }

    static QString scalar(SQLiteDatabase& database, std::string_view sql) { return test::scalarText(database, sql); }

    // Keeps the messages in the order they were logged, which lets a test check the order of the
    // migrations as well as their number.
    static QStringList appliedMigrations(const LogCapture& log)
    {
        QStringList applied;
        for (const QString& message : log.messages()) {
            if (message.startsWith(QStringLiteral("Applied migration"))) {
                applied << message;
            }
        }
        return applied;
    }

    // Deletes itself and its contents with the fixture, after the connections local to a test body
    // have closed.
    QTemporaryDir folder;
};

TEST_F(SQLiteDatabaseTest, InMemoryIsMigratedWithoutFileOrWAL)
{
    // The count covers the whole process, so tests compare it with an earlier value instead of
    // expecting a fixed number.
    const std::size_t before = SQLiteDatabase::openFileCount();
    LogCapture log;
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);

    EXPECT_EQ(database->userVersion(), 5);
    EXPECT_FALSE(database->sourcePath());
    EXPECT_FALSE(SQLiteDatabase::openFileIdentity(database->connectionID()));
    EXPECT_EQ(SQLiteDatabase::openFileCount(), before);
    // SQLite cannot use a write-ahead log for a database in memory and reports \"memory\" instead,
    // even if WAL was asked for.
    EXPECT_EQ(scalar(*database, "PRAGMA journal_mode"), QStringLiteral("memory"));
    EXPECT_EQ(scalar(*database, "PRAGMA foreign_keys"), QStringLiteral("1"));
    EXPECT_EQ(appliedMigrations(log).size(), 5);
}

TEST_F(SQLiteDatabaseTest, NewFileIsCreatedPrivateMigratedAndRecorded)
{
    const QString path = pathOf(QStringLiteral("history.sqlite"));
    // With this mask a file created in the usual way would get 0666 less 0022, that is 0644.
    // Finding 0600 below shows that the mode was set on purpose and did not come from a strict
    // environment.
    test::UmaskScope umask(0022);
    LogCapture log;
    auto database = openOrFail(path);
    ASSERT_TRUE(database);

    EXPECT_EQ(database->userVersion(), 5);
    EXPECT_EQ(appliedMigrations(log),
              (QStringList{QStringLiteral("Applied migration v1"), QStringLiteral("Applied migration v2"),
                           QStringLiteral("Applied migration v3"), QStringLiteral("Applied migration v4"),
                           QStringLiteral("Applied migration v5")}));
    EXPECT_EQ(scalar(*database, "PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(scalar(*database, "PRAGMA foreign_keys"), QStringLiteral("1"));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A write makes sure the journal file exists and can be examined.
    ASSERT_TRUE(database->run("CREATE TABLE probe(x); INSERT INTO probe VALUES (1);"));
    struct stat wal {};
    ASSERT_EQ(::stat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &wal), 0);
    EXPECT_EQ(wal.st_mode & 0777, 0600u) << "the journal takes the database file's mode";

    const auto identity = SQLiteDatabase::openFileIdentity(database->connectionID());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->device, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(status.st_ino));

    // Copied before the connection is destroyed, because the lookup afterwards needs the
    // identifier.
    const Uuid connection = database->connectionID();
    database.reset();
    EXPECT_FALSE(SQLiteDatabase::openFileIdentity(connection)) << "closing removes the entry";
}

TEST_F(SQLiteDatabaseTest, FilesOthersCouldReadAreNarrowedWhenOpened)
{
    const QString path = pathOf(QStringLiteral("recipes.sqlite"));
    // Uses lstat so that a link would be measured itself and not its target, and keeps the special
    // bits above 0777 in the result, so these must be clear too.
    const auto modeOf = [](const QString& file) {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0) << file.toStdString();
        return status.st_mode & 07777;
    };
    // A database left at 0644 with its journal files, which stay while a
    // connection is open.
    auto first = openOrFail(path);
    ASSERT_TRUE(first);
    // The row goes to the WAL file, which together with the -shm file stays in place as long as
    // the first connection is open.
    ASSERT_TRUE(first->run("CREATE TABLE probe(x); INSERT INTO probe VALUES (7);"));
    const QStringList files{path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
    for (const QString& file : files) {
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << file.toStdString();
    }
    // SQLite's own files and what only looks like a temporary stay.
    const QString lookalike = pathOf(QStringLiteral(".recipes.sqlite.Ab3dEf6hIj9K"));
    // The name resembles a temporary file belonging to this database; opening must not clear it
    // away.
    QFile(lookalike).open(QIODevice::WriteOnly);

    auto second = openOrFail(path);
    ASSERT_TRUE(second);
    for (const QString& file : files) {
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(lookalike));
    // Narrowing the modes has not disturbed the journal: the second connection still sees the row
    // written by the first.
    EXPECT_EQ(scalar(*second, "SELECT x FROM probe"), QStringLiteral("7"));
}

TEST_F(SQLiteDatabaseTest, FileAtNewestVersionRunsNoMigration)
{
    const QString path = pathOf(QStringLiteral("recipes.sqlite"));
    // The connection is a temporary and closes at the end of this statement, so the file is
    // already migrated and released when the capture starts.
    ASSERT_TRUE(openOrFail(path));

    LogCapture log;
    auto reopened = openOrFail(path);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(appliedMigrations(log).isEmpty());
    // SQLite keeps foreign key enforcement per connection and not in the file, so it has to be
    // switched on again at each opening. WAL mode, in contrast, is stored in the file.
    EXPECT_EQ(scalar(*reopened, "PRAGMA foreign_keys"), QStringLiteral("1"));
    EXPECT_EQ(scalar(*reopened, "PRAGMA journal_mode"), QStringLiteral("wal"));
}

TEST_F(SQLiteDatabaseTest, TwoConnectionsOnOneFileAreBothRecorded)
{
    const QString path = pathOf(QStringLiteral("cockpit.sqlite"));
    const std::size_t before = SQLiteDatabase::openFileCount();
    auto first = openOrFail(path);
    auto second = openOrFail(path);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(SQLiteDatabase::openFileCount(), before + 2);
    EXPECT_NE(first->connectionID(), second->connectionID());
    // Both entries describe the same device and inode; only the connection identifiers tell them
    // apart.
    EXPECT_EQ(SQLiteDatabase::openFileIdentity(first->connectionID()),
              SQLiteDatabase::openFileIdentity(second->connectionID()));
}

TEST_F(SQLiteDatabaseTest, PathsThatAreNotRegularFilesAreRefusedBeforeOpening)
{
    const QString target = pathOf(QStringLiteral("real.sqlite"));
    // The link points to a good, migrated database, so it can be refused only for being a link.
    ASSERT_TRUE(openOrFail(target));
    const QString link = pathOf(QStringLiteral("link.sqlite"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString folderPath = pathOf(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folderPath));

    for (const QString& path : {link, folderPath}) {
        SCOPED_TRACE(path.toStdString());
        const auto database = SQLiteDatabase::open(path);
        ASSERT_FALSE(database);
        EXPECT_EQ(database.error(), DatabaseError(MaintenanceError::invalidSource()));
    }
}

TEST_F(SQLiteDatabaseTest, OpensTheFileWhoseIdentityItChecked)
{
    // "link/.." names the folder itself as text, but the link's target's parent to the kernel.
    ASSERT_TRUE(QDir().mkpath(pathOf(QStringLiteral("elsewhere/inner"))));
    // As text, link/../history.sqlite shortens to history.sqlite in the test folder. The kernel
    // follows the link first and arrives at elsewhere/history.sqlite. Checking one file and
    // opening the other would record the wrong identity.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("elsewhere/inner")), pathOf(QStringLiteral("link"))));
    auto database = openOrFail(pathOf(QStringLiteral("link/../history.sqlite")));
    ASSERT_TRUE(database);

    const QString checked = pathOf(QStringLiteral("history.sqlite"));
    // The connection reports the shortened path, and the inode comparison below shows that this is
    // the file actually open.
    EXPECT_EQ(database->sourcePath(), checked);
    EXPECT_FALSE(QFile::exists(pathOf(QStringLiteral("elsewhere/history.sqlite"))));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(checked).constData(), &status), 0);
    const auto identity = SQLiteDatabase::openFileIdentity(database->connectionID());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(database->userVersion(), 5);
}

TEST_F(SQLiteDatabaseTest, MissingFolderFailsToOpen)
{
    // Opening creates a missing file but not a missing folder.
    const auto database = SQLiteDatabase::open(pathOf(QStringLiteral("absent/history.sqlite")));
    ASSERT_FALSE(database);
    const auto* error = errorAs<SQLiteError>(database.error());
    ASSERT_NE(error, nullptr) << describe(database.error()).toStdString();
    EXPECT_EQ(error->kind, SQLiteError::Kind::OpenFailed);
    EXPECT_FALSE(error->message.isEmpty());
}

TEST_F(SQLiteDatabaseTest, NewerOrDamagedFilesAreRefusedAndLeftAlone)
{
    const QString newer = pathOf(QStringLiteral("newer.sqlite"));
    {
        auto database = openOrFail(newer);
        // One above the newest known version, 5.
        ASSERT_TRUE(database && database->run("PRAGMA user_version = 6"));
        // Leaves WAL mode, so that all content is in the main file and no journal remains. The
        // byte comparison and the check for a -wal file below then show only what the refused
        // opening did.
        ASSERT_TRUE(database->run("PRAGMA journal_mode = DELETE"));
    }
    const QString damaged = pathOf(QStringLiteral("damaged.sqlite"));
    ASSERT_TRUE(writeFileAtomically(damaged, QByteArray(8192, 'x')));

    struct Case {
        QString path;
        // Without a value, any SQLiteError will do, since the test does not fix which code SQLite
        // gives for a file that is no database.
        std::optional<DatabaseError> expected;
    };
    for (const Case& item : {Case{newer, DatabaseError(FutureSchemaVersion{6, 5})}, Case{damaged, std::nullopt}}) {
        SCOPED_TRACE(item.path.toStdString());
        // Taken before the attempt, to prove that refusing does not migrate, convert or otherwise
        // touch the file.
        const QByteArray before = *readFile(item.path, 1 << 20);
        const std::size_t openBefore = SQLiteDatabase::openFileCount();
        const auto database = SQLiteDatabase::open(item.path);
        ASSERT_FALSE(database);
        if (item.expected) {
            EXPECT_EQ(database.error(), *item.expected);
        } else {
            EXPECT_NE(errorAs<SQLiteError>(database.error()), nullptr) << describe(database.error()).toStdString();
        }
        EXPECT_EQ(*readFile(item.path, 1 << 20), before);
        // A refused opening must not leave an entry in the record of open files.
        EXPECT_EQ(SQLiteDatabase::openFileCount(), openBefore);
        EXPECT_FALSE(QFile::exists(item.path + QStringLiteral("-wal")));
    }
}

// A data folder that can be read but not written: its database is copied
// into memory, a WAL file's rows included, and nothing is written beside it,
// neither then nor when the copy changes.
TEST_F(SQLiteDatabaseTest, ACopyInMemoryHoldsTheFileAndWritesNothingBesideIt)
{
    // Hidden files are included so that a temporary file with a leading dot would be noticed as
    // well.
    const auto namesIn = [&] { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QString closed = pathOf(QStringLiteral("closed.sqlite"));
    {
        auto database = openOrFail(closed);
        // The block ends the only connection, at which point SQLite moves the WAL content into the
        // main file. This case therefore has no journal to read.
        ASSERT_TRUE(database && database->run("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('closed')"));
    }
    // A writer that is still open keeps its rows in the WAL file.
    const QString live = pathOf(QStringLiteral("live.sqlite"));
    auto writer = openOrFail(live);
    // With automatic checkpoints off and the writer kept open for the rest of the test, the new
    // table and its row stay in the WAL file. A copy made from the main file alone would lack
    // them.
    ASSERT_TRUE(writer && writer->run("PRAGMA wal_autocheckpoint = 0; CREATE TABLE kept (v TEXT); "
                                      "INSERT INTO kept VALUES ('in the WAL')"));
    ASSERT_GT(QFileInfo(live + QStringLiteral("-wal")).size(), 0);

    const struct {
        QString path;
        QString kept;
    } cases[] = {{closed, QStringLiteral("closed")}, {live, QStringLiteral("in the WAL")}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path.toStdString());
        const QStringList namesBefore = namesIn();
        const QByteArray before = *readFile(item.path, 1 << 20);
        auto copy = SQLiteDatabase::openCopyInMemory(item.path);
        ASSERT_TRUE(copy) << describe(copy.error()).toStdString();
        EXPECT_TRUE((*copy)->isCopyInMemory());
        EXPECT_FALSE((*copy)->sourcePath());
        EXPECT_EQ((*copy)->userVersion(), 5);
        EXPECT_EQ(scalar(**copy, "SELECT v FROM kept"), item.kept);
        // Changes the copy and then closes it before the folder is compared, so that writes made
        // on closing would be caught too.
        ASSERT_TRUE((*copy)->run("INSERT INTO kept VALUES ('only in memory')"));
        copy->reset();
        EXPECT_EQ(*readFile(item.path, 1 << 20), before);
        EXPECT_EQ(namesIn(), namesBefore);
    }

    // Nothing there yet: an empty database, and still no file.
    const QString missing = pathOf(QStringLiteral("missing.sqlite"));
    // The path has no file, yet the result is a usable database at the newest version.
    const auto empty = SQLiteDatabase::openCopyInMemory(missing);
    ASSERT_TRUE(empty) << describe(empty.error()).toStdString();
    EXPECT_EQ((*empty)->userVersion(), 5);
    EXPECT_FALSE(QFile::exists(missing));

    // A newer file is refused as when it is opened.
    const QString newer = pathOf(QStringLiteral("newer.sqlite"));
    {
        auto database = openOrFail(newer);
        ASSERT_TRUE(database && database->run("PRAGMA user_version = 6"));
    }
    const auto refused = SQLiteDatabase::openCopyInMemory(newer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DatabaseError(FutureSchemaVersion{6, 5}));
}

// With application migration off, the file must already have the requested version. It is at 5, so
// asking for 4 fails with an error that carries the 5 that was found, and asking for 5 succeeds.
TEST_F(SQLiteDatabaseTest, MaintenanceOpeningRequiresItsVersion)
{
    const QString path = pathOf(QStringLiteral("recipes.sqlite"));
    ASSERT_TRUE(openOrFail(path));

    for (const std::int64_t wanted : {4, 5}) {
        SQLiteDatabase::OpenOptions options;
        options.applicationMigration = false;
        options.maintenanceVersion = wanted;
        const auto database = SQLiteDatabase::open(path, options);
        if (wanted == 5) {
            EXPECT_TRUE(database);
        } else {
            ASSERT_FALSE(database);
            EXPECT_EQ(database.error(), DatabaseError(MaintenanceError::requiresV4(5)));
        }
    }
    SQLiteDatabase::OpenOptions maintenance;
    // No version is requested here, which leaves the missing file as the reason for the refusal.
    maintenance.applicationMigration = false;
    EXPECT_FALSE(SQLiteDatabase::open(pathOf(QStringLiteral("absent.sqlite")), maintenance));
    EXPECT_FALSE(QFile::exists(pathOf(QStringLiteral("absent.sqlite")))) << "maintenance never creates";
}

TEST_F(SQLiteDatabaseTest, StatementsReadRowsAndRefuseUnreadableText)
{
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);

    // Parameters count from 1 but columns from 0, so the two bound values come back as columns 3
    // and 4. The first blob is é followed by the invalid byte FF; the second is a byte-order mark
    // followed by A.
    auto statement = database->prepare("SELECT NULL, CAST(x'C3A9FF' AS TEXT), CAST(x'EFBBBF41' AS TEXT), ?, ?, 7, 1.5");
    ASSERT_TRUE(statement);
    statement->bind(QStringLiteral("a\u0000b"), 1);
    statement->bind(std::optional<QString>(), 2);
    // True means that a row is ready, false that the rows are used up; an error is a third
    // outcome, separate from both.
    ASSERT_EQ(statement->step(), true);
    EXPECT_TRUE(statement->isNull(0));
    EXPECT_FALSE(statement->string(0));
    EXPECT_FALSE(statement->string(1)) << "invalid UTF-8 reads as absent";
    EXPECT_EQ(statement->string(2), QStringLiteral("\uFEFFA")) << "a byte-order mark is part of the text";
    EXPECT_EQ(statement->string(3), QStringLiteral("a\u0000b")) << "text is bound whole, NUL included";
    EXPECT_TRUE(statement->isNull(4));
    EXPECT_TRUE(statement->isInteger(5));
    EXPECT_EQ(statement->int64(5), 7);
    EXPECT_TRUE(statement->isText(3));
    EXPECT_EQ(statement->doubleValue(6), 1.5);
    EXPECT_EQ(statement->step(), false);

    auto empty = database->prepare("SELECT 1 WHERE 0");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->step(), false);

    // SQLite accepts blank text without an error but produces no statement. That has to be
    // reported as a failure, as there would be nothing to step.
    const auto blank = database->prepare("   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(errorAs<SQLiteError>(blank.error())->kind, SQLiteError::Kind::PrepareFailed);

    // The same kind of mistake has its own error kind when SQL is run directly instead of being
    // prepared.
    const auto broken = database->run("SELEKT 1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(errorAs<SQLiteError>(broken.error())->kind, SQLiteError::Kind::ExecuteFailed);
    EXPECT_TRUE(errorAs<SQLiteError>(broken.error())->message.contains(QStringLiteral("syntax error")));
}

TEST_F(SQLiteDatabaseTest, ConstraintFailureIsStepFailedWithCode19)
{
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);
    auto insert = database->prepare("INSERT INTO prompt_stubs (id, text, created_at, updated_at) VALUES (?, NULL, 0, 0)");
    ASSERT_TRUE(insert);
    insert->bind(QStringLiteral("X"), 1);
    // The NULL text breaks the column's rule only when the row is inserted, so preparing succeeds
    // and the step fails. 19 is SQLITE_CONSTRAINT.
    EXPECT_EQ(insert->step().error(), DatabaseError(SQLiteError::stepFailed(19)));
}

TEST_F(SQLiteDatabaseTest, TransactionsCommitOrRollBackWhole)
{
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database && database->run("CREATE TABLE t(x INTEGER NOT NULL)"));
    const auto count = [&] { return scalar(*database, "SELECT COUNT(*) FROM t"); };

    EXPECT_TRUE(database->inExclusiveTransaction([&] { return database->run("INSERT INTO t VALUES (1)"); }));
    EXPECT_EQ(count(), QStringLiteral("1"));

    // The body succeeds with its insert and then returns an error of its own. That returned error
    // alone must undo the insert, and it must reach the caller unchanged.
    const auto refused = database->inExclusiveTransaction([&]() -> DatabaseResult<void> {
        if (auto inserted = database->run("INSERT INTO t VALUES (2)"); !inserted) {
            return inserted;
        }
        return databaseFailure(RecipeDatabaseIssue::slotConflict());
    });
    EXPECT_EQ(refused.error(), DatabaseError(RecipeDatabaseIssue::slotConflict()));
    EXPECT_EQ(count(), QStringLiteral("1")) << "the body's insert is rolled back";

    // A nested BEGIN fails on its own, without a ROLLBACK of the outer work.
    const auto outer = database->inExclusiveTransaction([&]() -> DatabaseResult<void> {
        if (auto inserted = database->run("INSERT INTO t VALUES (3)"); !inserted) {
            return inserted;
        }
        // SQLite does not allow a BEGIN inside a transaction. The body checks this failure but
        // does not return it, so the outer transaction carries on and commits.
        const auto inner = database->inExclusiveTransaction([] { return DatabaseResult<void>(); });
        EXPECT_EQ(errorAs<SQLiteError>(inner.error())->kind, SQLiteError::Kind::ExecuteFailed);
        return database->run("INSERT INTO t VALUES (4)");
    });
    EXPECT_TRUE(outer);
    // Rows 1, 3 and 4: the row 2 was rolled back, and the failed inner call cost nothing.
    EXPECT_EQ(count(), QStringLiteral("3"));
}

TEST_F(SQLiteDatabaseTest, FailedRollbackLeavesTheConnectionUnusable)
{
    auto database = openOrFail(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);

    // The body ends the transaction itself, so the ROLLBACK has nothing to undo and fails.
    const auto result = database->inExclusiveTransaction([&]() -> DatabaseResult<void> {
        if (auto committed = database->run("COMMIT"); !committed) {
            return committed;
        }
        return databaseFailure(RecipeDatabaseIssue::notFound());
    });
    ASSERT_FALSE(result);
    // Both failures are kept: the one that made the rollback necessary and the one from the
    // rollback itself.
    const auto* failure = errorAs<TransactionError>(result.error());
    ASSERT_NE(failure, nullptr) << describe(result.error()).toStdString();
    EXPECT_EQ(*failure->operation, DatabaseError(RecipeDatabaseIssue::notFound()));
    EXPECT_EQ(errorAs<SQLiteError>(*failure->rollback)->kind, SQLiteError::Kind::ExecuteFailed);

    // After a failed rollback the state of the transaction is unknown, so the three calls below
    // are refused with this error before doing any work, even the harmless SELECT.
    const DatabaseError unresolved = ConnectionError::unresolvedTransaction();
    EXPECT_EQ(database->userVersion().error(), unresolved);
    EXPECT_EQ(database->run("SELECT 1").error(), unresolved);
    EXPECT_EQ(database->prepare("SELECT 1").error(), unresolved);
}

TEST_F(SQLiteDatabaseTest, ReleasingWithAnOpenStatementDefersTheClose)
{
    const QString path = pathOf(QStringLiteral("history.sqlite"));
    auto database = openOrFail(path);
    ASSERT_TRUE(database);
    const Uuid connection = database->connectionID();
    // Outlives the connection object below, and so keeps the underlying SQLite connection in use.
    auto statement = database->prepare("SELECT 1");
    ASSERT_TRUE(statement);

    database.reset();
    EXPECT_TRUE(SQLiteDatabase::openFileIdentity(connection)) << "the entry stays while the close is deferred";
    // The statement still delivers its row although the owning object is gone.
    ASSERT_EQ(statement->step(), true);
    EXPECT_EQ(statement->int64(0), 1);
    statement->finalize();
    // Repeated on purpose: a second call must do nothing.
    statement->finalize();
}

TEST(SQLiteDatabaseValidation, DisplayStringLimitsBytesAndRefusesNul)
{
    // The limit counts UTF-8 bytes and includes the maximum itself.
    struct Case {
        std::optional<QString> text;
        qsizetype maximum;
        bool valid;
    };
    // Absent and empty text pass even with a limit of 0. The letter é takes two bytes, so it fits
    // in 2 but not in 1. The last text is two bytes long against a limit of 36, so only its NUL
    // can be the reason for refusing it.
    const Case cases[] = {
        {std::nullopt, 0, true},
        {QString(), 0, true},
        {QStringLiteral("abc"), 3, true},
        {QStringLiteral("abcd"), 3, false},
        {QStringLiteral("é"), 2, true},
        {QStringLiteral("é"), 1, false},
        {QStringLiteral("a\u0000"), 36, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(SQLiteDatabase::validDisplayString(item.text, item.maximum), item.valid);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
