#pragma once

// The floor of the palette's saved-prompt reads: the statement the palette's
// query runs, through SQLite's C API alone, its rows' columns copied out as
// bytes. No checks, no ranking, no previews. Header only, as the programs
// link SQLite through the application's libraries.
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace scrivlet::bench {

// Every row a palette search may list.
inline constexpr const char* kBareCandidateRows =
    "SELECT r.id, r.name, v.id, v.template, v.topic, b.id, b.slot, r.is_favorite, r.updated_at\n"
    "FROM recipes r JOIN recipe_revisions v ON v.recipe_id = r.id AND v.content_kind = 'literalPrompt'\n"
    "LEFT JOIN recipe_slot_bindings b ON b.recipe_id = r.id AND b.revision_id = v.id\n"
    "WHERE b.id IS NOT NULL OR v.revision_number =\n"
    "    (SELECT MAX(latest.revision_number) FROM recipe_revisions latest WHERE latest.recipe_id = r.id)\n"
    "ORDER BY r.is_favorite DESC, r.updated_at DESC, r.id ASC, b.slot ASC LIMIT 237";

// Runs the statement on a read-only connection of its own to the file at
// `path` once per iteration; counts the rows in the counter "rows".
inline void readBareCandidateRows(benchmark::State& state, const QString& path)
{
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        sqlite3_close(connection);
        state.SkipWithError("cannot open the library");
        return;
    }
    const auto text = [](sqlite3_stmt* statement, int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                     : std::string();
    };
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, kBareCandidateRows, -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError("cannot prepare the statement");
            break;
        }
        std::vector<std::vector<std::string>> read;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            row.reserve(9);
            for (int column = 0; column < 7; ++column) {
                row.push_back(text(statement, column));
            }
            row.push_back(std::to_string(sqlite3_column_int64(statement, 7)));
            row.push_back(std::to_string(sqlite3_column_double(statement, 8)));
            read.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        rows = read.size();
        benchmark::DoNotOptimize(read);
    }
    sqlite3_close(connection);
    state.counters["rows"] = static_cast<double>(rows);
}

} // namespace scrivlet::bench
