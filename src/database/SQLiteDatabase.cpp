#include "database/SQLiteDatabase.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scrivlet {

namespace {

// Read-write, create, full mutex; the maintenance opening leaves out create.
constexpr int kApplicationOpenFlags = 0x10006;
constexpr int kMaintenanceOpenFlags = 0x10002;

const Log& databaseLog()
{
    static const Log log(QStringLiteral("SQLiteDatabase"));
    return log;
}

// Held for the whole of every opening and every closing; guards openFiles.
std::recursive_mutex& connectionLock()
{
    static std::recursive_mutex lock;
    return lock;
}

QHash<Uuid, SQLiteDatabase::FileIdentity>& openFiles()
{
    static QHash<Uuid, SQLiteDatabase::FileIdentity> files;
    return files;
}

QString connectionMessage(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// A regular file's device and inode, without following a final link. A
// missing file is ENOENT; anything but a regular file is invalidSource.
DatabaseResult<SQLiteDatabase::FileIdentity> fileIdentity(const QString& path)
{
    const auto identity = scrivlet::FileIdentity::ofPath(path, FollowLinks::No);
    if (!identity) {
        return databaseFailure(identity.error());
    }
    if (!S_ISREG(identity->mode)) {
        return databaseFailure(MaintenanceError::invalidSource());
    }
    return SQLiteDatabase::FileIdentity{identity->device, identity->inode};
}

// Narrows the database and SQLite's journal files beside it to 0600 when
// others could read them; SQLite gives new journal files the database's
// mode. Nothing is removed: those files are SQLite's to manage.
void narrowDatabaseFiles(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray database = QFile::encodeName(info.fileName());
    const auto ours = [database](QByteArrayView name) {
        return name == database || name == database + "-wal" || name == database + "-shm"
            || name == database + "-journal";
    };
    tidyOwnedFiles(info.path(), OwnedFiles{.keeps = ours, .replaces = {}})
        .report(databaseLog(), QStringLiteral("Database %1").arg(info.fileName()));
}

// SQLite would create a missing file with the umask's mode; the data folder's
// files are private, so the file is made 0600 first (an empty file is an
// empty database). Any failure here is left for SQLite to report.
void createPrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

// ---- SQLiteStatement -----------------------------------------------------------

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept
{
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement()
{
    finalize();
}

void SQLiteStatement::bind(const std::optional<QString>& text, int index)
{
    if (!text) {
        bindNull(index);
        return;
    }
    // With the exact length, so a text holding NUL is stored whole.
    const QByteArray utf8 = text->toUtf8();
    sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void SQLiteStatement::bind(double value, int index)
{
    sqlite3_bind_double(stmt_, index, value);
}

void SQLiteStatement::bind(std::int64_t value, int index)
{
    sqlite3_bind_int64(stmt_, index, value);
}

void SQLiteStatement::bindNull(int index)
{
    sqlite3_bind_null(stmt_, index);
}

DatabaseResult<bool> SQLiteStatement::step()
{
    const int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    return databaseFailure(SQLiteError::stepFailed(result));
}

std::optional<QString> SQLiteStatement::string(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (text == nullptr) {
        return std::nullopt;
    }
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return text::decodeUtf8Strictly(QByteArrayView(text, bytes));
}

double SQLiteStatement::doubleValue(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::int64_t SQLiteStatement::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

bool SQLiteStatement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

bool SQLiteStatement::isText(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

bool SQLiteStatement::isInteger(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

void SQLiteStatement::finalize()
{
    if (stmt_ != nullptr) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

// ---- Opening and closing --------------------------------------------------------

DatabaseResult<std::unique_ptr<SQLiteDatabase>> SQLiteDatabase::open(const QString& path)
{
    return open(path, OpenOptions{});
}

DatabaseResult<std::unique_ptr<SQLiteDatabase>> SQLiteDatabase::open(const QString& path,
                                                                     const OpenOptions& options)
{
    std::unique_ptr<SQLiteDatabase> database(new SQLiteDatabase());
    database->connectionID_ = Uuid::generate();
    const std::lock_guard lock(connectionLock());
    if (auto opened = database->openConnection(path, options); !opened) {
        database->closeHandle();
        return std::unexpected(std::move(opened.error()));
    }
    return database;
}

DatabaseResult<std::unique_ptr<SQLiteDatabase>> SQLiteDatabase::openCopyInMemory(const QString& path)
{
    std::unique_ptr<SQLiteDatabase> database(new SQLiteDatabase());
    database->connectionID_ = Uuid::generate();
    database->copiedFrom_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const std::lock_guard lock(connectionLock());
    if (auto opened = database->openConnection(QString::fromLatin1(kMemoryPath), OpenOptions{}); !opened) {
        database->closeHandle();
        return std::unexpected(std::move(opened.error()));
    }
    return database;
}

DatabaseResult<void> SQLiteDatabase::copyIntoMemory()
{
    if (const auto identity = fileIdentity(*copiedFrom_); !identity) {
        const FileError* missing = errorAs<FileError>(identity.error());
        // Nothing there yet: an empty database, as a new file would start.
        if (missing != nullptr && missing->code == ENOENT) {
            return {};
        }
        return std::unexpected(identity.error());
    }
    // Without a WAL file the file holds everything: it is read as one that
    // does not change, which makes nothing beside it (this copy is the
    // folder's only one: its lock says so). A WAL file left by a copy that
    // ended abruptly is read through SQLite's own locks, which need its
    // shared index there; where that cannot be had, the file alone is read.
    const QByteArray location = "file:" + QUrl::toPercentEncoding(*copiedFrom_, "/");
    const auto wal = scrivlet::FileIdentity::ofPath(*copiedFrom_ + QStringLiteral("-wal"), FollowLinks::No);
    std::vector<const char*> queries = {"?immutable=1"};
    if (wal && wal->size > 0) {
        queries.insert(queries.begin(), "?mode=ro");
    }
    QString message;
    for (const char* query : queries) {
        sqlite3* source = nullptr;
        int result = sqlite3_open_v2((location + query).constData(), &source,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (result == SQLITE_OK) {
            sqlite3_backup* backup = sqlite3_backup_init(db_, "main", source, "main");
            result = backup != nullptr ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(db_);
            if (backup != nullptr && sqlite3_backup_finish(backup) != SQLITE_OK && result == SQLITE_DONE) {
                result = sqlite3_errcode(db_);
            }
        }
        message = QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_close_v2(source);
        if (result == SQLITE_DONE) {
            return {};
        }
    }
    return databaseFailure(SQLiteError::openFailed(message));
}

DatabaseResult<void> SQLiteDatabase::openConnection(const QString& path, const OpenOptions& options)
{
    const bool inMemory = path == QLatin1StringView(kMemoryPath.data(), qsizetype(kMemoryPath.size()));
    if (!inMemory) {
        sourcePath_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const auto identity = fileIdentity(*sourcePath_);
        if (!identity) {
            const FileError* missing = errorAs<FileError>(identity.error());
            if (missing == nullptr || missing->code != ENOENT) {
                return std::unexpected(identity.error());
            }
            if (options.applicationMigration) {
                createPrivateFile(*sourcePath_);
            }
        }
        narrowDatabaseFiles(*sourcePath_);
    }

    // Never through a link: the identity check above and the open below must
    // name the same file.
    const int flags = (options.applicationMigration ? kApplicationOpenFlags : kMaintenanceOpenFlags) |
                      SQLITE_OPEN_NOFOLLOW;
    sqlite3* handle = nullptr;
    // The checked path itself: a ".." after a link would otherwise lead the
    // kernel somewhere other than the file whose identity was taken.
    const QString opened = sourcePath_.value_or(path);
    if (sqlite3_open_v2(QFile::encodeName(opened).constData(), &handle, flags, nullptr) != SQLITE_OK) {
        const QString message = handle != nullptr ? connectionMessage(handle) : QStringLiteral("out of memory");
        sqlite3_close_v2(handle);
        return databaseFailure(SQLiteError::openFailed(message));
    }
    db_ = handle;
    if (copiedFrom_) {
        if (auto copied = copyIntoMemory(); !copied) {
            return copied;
        }
    }

    const auto version = userVersion();
    if (!version) {
        return std::unexpected(version.error());
    }
    const std::int64_t ceiling = options.migrationCeiling.value_or(kNewestSchemaVersion);
    if (*version > ceiling) {
        return databaseFailure(FutureSchemaVersion{*version, ceiling});
    }
    if (!options.applicationMigration && *version != options.maintenanceVersion) {
        return databaseFailure(options.maintenanceVersion == 5 ? MaintenanceError::requiresV5(*version)
                                                               : MaintenanceError::requiresV4(*version));
    }
    if (auto result = run("PRAGMA foreign_keys = ON"); !result) {
        return result;
    }
    if (options.applicationMigration) {
        if (!inMemory) {
            if (auto result = run("PRAGMA journal_mode = WAL"); !result) {
                return result;
            }
        }
        if (auto result = migrate(*version, options.ddlOverride, ceiling); !result) {
            return result;
        }
    }
    if (sourcePath_) {
        const auto identity = fileIdentity(*sourcePath_);
        if (!identity) {
            return std::unexpected(identity.error());
        }
        openFiles().insert(connectionID_, *identity);
    }
    return {};
}

void SQLiteDatabase::closeHandle()
{
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

SQLiteDatabase::~SQLiteDatabase()
{
    const std::lock_guard lock(connectionLock());
    if (db_ == nullptr || sqlite3_close(db_) == SQLITE_OK) {
        openFiles().remove(connectionID_);
    } else {
        // A statement is still open: SQLite closes when it is finalized.
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

std::optional<SQLiteDatabase::FileIdentity> SQLiteDatabase::openFileIdentity(const Uuid& connectionID)
{
    const std::lock_guard lock(connectionLock());
    const auto found = openFiles().constFind(connectionID);
    if (found == openFiles().constEnd()) {
        return std::nullopt;
    }
    return *found;
}

std::size_t SQLiteDatabase::openFileCount()
{
    const std::lock_guard lock(connectionLock());
    return static_cast<std::size_t>(openFiles().size());
}

// ---- SQL operations -------------------------------------------------------------

DatabaseResult<sqlite3*> SQLiteDatabase::usableConnection() const
{
    if (transactionUnresolved_) {
        return databaseFailure(ConnectionError::unresolvedTransaction());
    }
    if (db_ == nullptr) {
        return databaseFailure(ConnectionError::closed());
    }
    return db_;
}

DatabaseResult<void> SQLiteDatabase::run(std::string_view sql)
{
    const auto handle = usableConnection();
    if (!handle) {
        return std::unexpected(handle.error());
    }
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(*handle, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString reason = message != nullptr ? QString::fromUtf8(message) : QStringLiteral("unknown");
        sqlite3_free(message);
        return databaseFailure(SQLiteError::executeFailed(reason));
    }
    sqlite3_free(message);
    return {};
}

DatabaseResult<std::vector<SQLiteDatabase::OversizedRow>> SQLiteDatabase::rowsStoringMore(
    const char* table, const std::vector<const char*>& columns, qsizetype maximumBytes, std::string_view filter,
    const std::optional<QString>& parameter)
{
    const auto handle = usableConnection();
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // Even typeof() walks the whole overflow chain of a value stored before
    // the column asked about, so the columns are checked one at a time in
    // the order the rows store them, each only in the rows not yet found.
    auto stored = prepare(std::string("SELECT name FROM pragma_table_info('") + table + "') ORDER BY cid");
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    std::vector<std::size_t> order;
    for (;;) {
        auto stepped = stored->step();
        if (!stepped) {
            return std::unexpected(std::move(stepped.error()));
        }
        if (!*stepped) {
            break;
        }
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stored->stmt_, 0));
        for (std::size_t index = 0; index < columns.size(); ++index) {
            if (name != nullptr && std::string_view(name) == columns[index]) {
                order.push_back(index);
            }
        }
    }
    // A column the table lacks fails the statement that names it.
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (std::ranges::find(order, index) == order.end()) {
            order.push_back(index);
        }
    }
    std::vector<OversizedRow> rows;
    for (const std::size_t index : order) {
        std::string found;
        for (const OversizedRow& row : rows) {
            found += (found.empty() ? "" : ",") + std::to_string(row.rowid);
        }
        // typeof() is answered from the row's header; the rows found come
        // first, so that the filter reads nothing of them.
        constexpr std::string_view kWhere = "WHERE ";
        auto sizes = prepare(std::string("SELECT rowid, typeof(") + columns[index] + ") FROM " + table
                             + " NOT INDEXED WHERE rowid NOT IN (" + found + ")"
                             + (filter.starts_with(kWhere) ? " AND " + std::string(filter.substr(kWhere.size()))
                                                           : std::string()));
        if (!sizes) {
            return std::unexpected(std::move(sizes.error()));
        }
        if (parameter) {
            sizes->bind(*parameter, 1);
        }
        // One handle, moved from row to row: a reopen does not compile the
        // lookup again. A failed open or reopen leaves no handle.
        sqlite3_blob* blob = nullptr;
        for (;;) {
            auto stepped = sizes->step();
            if (!stepped) {
                sqlite3_blob_close(blob);
                return std::unexpected(std::move(stepped.error()));
            }
            if (!*stepped) {
                break;
            }
            // NULL and numbers are short, and no blob opens on them.
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(sizes->stmt_, 1));
            if (type == nullptr || (std::string_view(type) != "text" && std::string_view(type) != "blob")) {
                continue;
            }
            const std::int64_t rowid = sqlite3_column_int64(sizes->stmt_, 0);
            const int result = blob != nullptr ? sqlite3_blob_reopen(blob, rowid)
                                               : sqlite3_blob_open(*handle, "main", table, columns[index], rowid, 0,
                                                                   &blob);
            if (result != SQLITE_OK) {
                sqlite3_blob_close(blob);
                return databaseFailure(SQLiteError::stepFailed(result));
            }
            if (sqlite3_blob_bytes(blob) > maximumBytes) {
                rows.push_back({rowid, index});
            }
        }
        sqlite3_blob_close(blob);
    }
    return rows;
}

DatabaseResult<SQLiteStatement> SQLiteDatabase::prepare(std::string_view sql)
{
    const auto handle = usableConnection();
    if (!handle) {
        return std::unexpected(handle.error());
    }
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(*handle, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (result != SQLITE_OK || stmt == nullptr) {
        sqlite3_finalize(stmt);
        return databaseFailure(SQLiteError::prepareFailed(connectionMessage(*handle)));
    }
    return SQLiteStatement(stmt);
}

DatabaseResult<std::int64_t> SQLiteDatabase::userVersion()
{
    auto statement = prepare("PRAGMA user_version");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return databaseFailure(SQLiteError::executeFailed(QStringLiteral("Missing schema version")));
    }
    return statement->int64(0);
}

DatabaseResult<void> SQLiteDatabase::setUserVersion(std::int64_t version)
{
    return run("PRAGMA user_version = " + std::to_string(version));
}

DatabaseError SQLiteDatabase::rollbackAfter(DatabaseError failure)
{
    auto rolledBack = run("ROLLBACK");
    if (rolledBack) {
        return failure;
    }
    transactionUnresolved_ = true;
    return TransactionError(std::move(failure), std::move(rolledBack.error()));
}

DatabaseResult<void> SQLiteDatabase::inExclusiveTransaction(const TransactionBody& body)
{
    if (auto begun = run("BEGIN EXCLUSIVE TRANSACTION"); !begun) {
        return begun;
    }
    auto result = body();
    if (result) {
        result = run("COMMIT");
    }
    if (!result) {
        return std::unexpected(rollbackAfter(std::move(result.error())));
    }
    return {};
}

DatabaseResult<void> SQLiteDatabase::migrate(std::int64_t current,
                                             const std::function<std::string(Migration)>& migrationDDL,
                                             std::int64_t ceiling)
{
    for (const Migration migration : kAllMigrations) {
        const std::int64_t version = rawValue(migration);
        if (version <= current || version > ceiling) {
            continue;
        }
        if (auto begun = run("BEGIN EXCLUSIVE TRANSACTION"); !begun) {
            return begun;
        }
        auto result = migrationDDL ? run(migrationDDL(migration)) : run(ddl(migration));
        if (result) {
            result = setUserVersion(version);
        }
        if (result) {
            result = run("COMMIT");
        }
        if (!result) {
            return std::unexpected(rollbackAfter(std::move(result.error())));
        }
        databaseLog().info(QStringLiteral("Applied migration v%1").arg(version));
    }
    return {};
}

bool SQLiteDatabase::validDisplayString(const std::optional<QString>& text, qsizetype maximum)
{
    if (!text) {
        return true;
    }
    return text::utf8ByteCount(*text) <= maximum && !text::containsNul(*text);
}

} // namespace scrivlet
