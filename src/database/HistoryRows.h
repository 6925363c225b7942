#pragma once

#include "database/SQLiteDatabase.h"
#include "models/history/HistoryModels.h"

#include <optional>

// Builds history values from result rows. Rows are untrusted: a row whose
// identity or text is unusable gives nothing instead of a value. The palette
// metadata columns that follow are read by the history statements.
namespace scrivlet {

// Columns 0 to 5: id, text, display_name, instruction_id, created_at,
// updated_at. An instruction id that is not a UUID reads as absent.
std::optional<PromptStub> promptStubFromRow(const SQLiteStatement& row);

// Columns 0 to 7: id, stub_id, text, created_at, instruction_id,
// instruction_snapshot, error, duration_ms.
std::optional<StubResponse> stubResponseFromRow(const SQLiteStatement& row);

} // namespace scrivlet
