#include "app/ScrivletApp.h"

#include "database/SQLiteDatabase.h"
#include "foundation/Log.h"

#include <cstdlib>

namespace scrivlet::ScrivletApp {

std::unique_ptr<HistoryStore> makeHistoryStore(const HistoryOpener& openPersistent)
{
    auto persistent = openPersistent();
    if (persistent) {
        return std::move(*persistent);
    }
    const StorageIssue issue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    const Log log(QStringLiteral("ScrivletApp"));
    log.error(QStringLiteral("History storage fallback: %1/%2")
                  .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
    auto memory = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
    if (!memory) {
        // Nothing can run without a history store.
        log.fault(QStringLiteral("In-memory history database unavailable: %1").arg(describe(memory.error())));
        std::abort();
    }
    return std::make_unique<HistoryStore>(std::move(*memory), StorageHealth::Mode::MemoryOnly, issue);
}

} // namespace scrivlet::ScrivletApp
