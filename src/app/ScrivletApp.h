#pragma once

#include "database/DatabaseError.h"
#include "stores/HistoryStore.h"

#include <functional>
#include <memory>

namespace scrivlet {

// How the application builds its long-lived stores at start.
namespace ScrivletApp {

using HistoryOpener = std::function<DatabaseResult<std::unique_ptr<HistoryStore>>()>;

// The store the opener gives; when it fails, whatever the error, a store over
// an in-memory database that works for this run and reports (open,
// databaseFailure) from its first moment. Never fails.
std::unique_ptr<HistoryStore> makeHistoryStore(const HistoryOpener& openPersistent = HistoryStore::makeDefault);

} // namespace ScrivletApp

} // namespace scrivlet
