#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace scrivlet {

// The numbered schema versions every database file goes through. A file's
// version is its user_version: 0 when new, 5 when complete. The tables are a
// file format: history, saved prompts and verdicts all live in one schema.
enum class Migration : std::int64_t {
    V1 = 1,  // prompt history
    V2 = 2,  // Workspace verdicts and provider runs
    V3 = 3,  // saved prompts and their revisions
    V4 = 4,  // content kinds, topics, provenance and launcher slots
    V5 = 5,  // the palette's history metadata
};

inline constexpr std::array<Migration, 5> kAllMigrations = {
    Migration::V1, Migration::V2, Migration::V3, Migration::V4, Migration::V5,
};

// The newest version: the one this build writes and the highest it accepts.
inline constexpr std::int64_t kNewestSchemaVersion = 5;

constexpr std::int64_t rawValue(Migration migration) { return static_cast<std::int64_t>(migration); }
std::optional<Migration> migrationFromRawValue(std::int64_t value);

// The SQL of one version: several statements run as one text.
std::string_view ddl(Migration migration);

} // namespace scrivlet
