/*
 * Holds the SQL text that builds the database schema step by step, and maps a stored number to a
 * step and a step to its script. Nothing here runs SQL: migrationFromRawValue turns a number into
 * a Migration, and ddl returns the text for it. The scripts build on each other and need ascending
 * order, since the fourth alters a table of the third and the fifth references tables of the
 * first. None opens a transaction, so a script that fails midway keeps its earlier statements
 * unless one is already open.
 */
#include "database/Migration.h"

namespace scrivlet {

namespace {

// IF NOT EXISTS lets this run where the tables are already present, but leaves such a table's
// columns as they are. Deleting a stub removes its responses through the cascade, which SQLite
// performs only while foreign key enforcement is on.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS prompt_stubs (
    id TEXT PRIMARY KEY NOT NULL,
    text TEXT NOT NULL,
    display_name TEXT,
    instruction_id TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS stub_responses (
    id TEXT PRIMARY KEY NOT NULL,
    stub_id TEXT NOT NULL REFERENCES prompt_stubs(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    created_at REAL NOT NULL,
    instruction_id TEXT,
    instruction_snapshot TEXT,
    error TEXT,
    duration_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_stub_responses_stub_id ON stub_responses(stub_id);
CREATE INDEX IF NOT EXISTS idx_prompt_stubs_created_at ON prompt_stubs(created_at DESC);
)sql";

// These tables reference no others, so deletes elsewhere leave their rows alone. An omitted
// loser_ids is stored as an empty string, not NULL.
constexpr std::string_view kVersion2 = R"sql(
CREATE TABLE IF NOT EXISTS cockpit_verdicts (
    id TEXT PRIMARY KEY NOT NULL,
    task TEXT,
    winner_id TEXT,
    loser_ids TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL,
    blind INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cockpit_verdicts_created ON cockpit_verdicts(created_at DESC);
CREATE TABLE IF NOT EXISTS provider_runs (
    id TEXT PRIMARY KEY NOT NULL,
    provider_id TEXT NOT NULL,
    task TEXT,
    duration_ms INTEGER NOT NULL,
    succeeded INTEGER NOT NULL,
    source TEXT NOT NULL,
    created_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_provider_runs_provider ON provider_runs(provider_id, created_at DESC);
)sql";

constexpr std::string_view kVersion3 = R"sql(
CREATE TABLE IF NOT EXISTS recipes (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    is_favorite INTEGER NOT NULL DEFAULT 0 CHECK(is_favorite IN (0, 1)),
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS recipe_revisions (
    id TEXT PRIMARY KEY NOT NULL,
    recipe_id TEXT NOT NULL REFERENCES recipes(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL CHECK(revision_number > 0),
    template TEXT NOT NULL,
    syntax_version INTEGER NOT NULL,
    created_at REAL NOT NULL,
    UNIQUE(recipe_id, revision_number)
);
CREATE INDEX IF NOT EXISTS idx_recipes_list ON recipes(is_favorite DESC, updated_at DESC, id ASC);
CREATE INDEX IF NOT EXISTS idx_recipe_revisions_latest ON recipe_revisions(recipe_id, revision_number DESC);
)sql";

// ADD COLUMN has no IF NOT EXISTS, so a second run fails on the duplicate column. Existing
// revisions become 'slotTemplate'. The unique index must stay: the bindings' two-column foreign
// key needs it. A slot is one byte, so 'A' and '7' pass while 'a' and 'AB' fail. A recipe's first
// revision fixes its kind for later ones. If a binding names no existing revision, the slot
// triggers compare NULL and stay silent, and the foreign key refuses the row instead. RESTRICT
// blocks deleting a bound revision, also through its recipe.
constexpr std::string_view kVersion4 = R"sql(
ALTER TABLE recipe_revisions ADD COLUMN content_kind TEXT NOT NULL DEFAULT 'slotTemplate'
    CHECK(content_kind IN ('slotTemplate', 'literalPrompt'));
ALTER TABLE recipe_revisions ADD COLUMN topic TEXT;
ALTER TABLE recipe_revisions ADD COLUMN provenance TEXT;
CREATE UNIQUE INDEX idx_recipe_revisions_identity ON recipe_revisions(recipe_id, id);
CREATE TABLE recipe_slot_bindings (
    id TEXT PRIMARY KEY NOT NULL,
    slot TEXT UNIQUE NOT NULL
        CHECK(typeof(slot) = 'text' AND length(CAST(slot AS BLOB)) = 1 AND slot GLOB '[A-Z0-9]'),
    recipe_id TEXT NOT NULL,
    revision_id TEXT NOT NULL,
    FOREIGN KEY(recipe_id, revision_id) REFERENCES recipe_revisions(recipe_id, id) ON DELETE RESTRICT
);
CREATE TRIGGER recipe_revision_kind_insert
BEFORE INSERT ON recipe_revisions
WHEN EXISTS (SELECT 1 FROM recipe_revisions
             WHERE recipe_id = NEW.recipe_id AND content_kind != NEW.content_kind)
BEGIN
    SELECT RAISE(ABORT, 'recipe content kind conflict');
END;
CREATE TRIGGER recipe_slot_literal_insert
BEFORE INSERT ON recipe_slot_bindings
WHEN (SELECT content_kind FROM recipe_revisions
      WHERE recipe_id = NEW.recipe_id AND id = NEW.revision_id) != 'literalPrompt'
BEGIN
    SELECT RAISE(ABORT, 'slot requires literal prompt');
END;
CREATE TRIGGER recipe_slot_literal_update
BEFORE UPDATE ON recipe_slot_bindings
WHEN (SELECT content_kind FROM recipe_revisions
      WHERE recipe_id = NEW.recipe_id AND id = NEW.revision_id) != 'literalPrompt'
BEGIN
    SELECT RAISE(ABORT, 'slot requires literal prompt');
END;
CREATE TRIGGER recipe_revision_kind_update
BEFORE UPDATE OF content_kind ON recipe_revisions
WHEN NEW.content_kind != OLD.content_kind
BEGIN
    SELECT RAISE(ABORT, 'recipe content kind conflict');
END;
)sql";

// Each table's key is its parent's id, so a parent has at most one metadata row, and older ones
// have none. kept_response_id has no foreign key, so it can outlast the response it names.
constexpr std::string_view kVersion5 = R"sql(
CREATE TABLE palette_stub_metadata (
    stub_id TEXT PRIMARY KEY NOT NULL REFERENCES prompt_stubs(id) ON DELETE CASCADE,
    group_id TEXT NOT NULL,
    instruction_name TEXT,
    nudge TEXT,
    kept_response_id TEXT
);
CREATE TABLE palette_response_metadata (
    response_id TEXT PRIMARY KEY NOT NULL REFERENCES stub_responses(id) ON DELETE CASCADE,
    target_id TEXT NOT NULL,
    target_name TEXT NOT NULL,
    requested_model TEXT,
    reported_model TEXT,
    cli TEXT,
    incomplete INTEGER NOT NULL DEFAULT 0 CHECK(incomplete IN (0,1)),
    truncated INTEGER NOT NULL DEFAULT 0 CHECK(truncated IN (0,1))
);
)sql";

} // namespace

// Searching the list instead of casting means an unlisted number gives nullopt, never a Migration
// without a script. A new step must also be in kAllMigrations to be found.
std::optional<Migration> migrationFromRawValue(std::int64_t value)
{
    for (const Migration migration : kAllMigrations) {
        if (rawValue(migration) == value) {
            return migration;
        }
    }
    return std::nullopt;
}

// The view points at a string literal and stays valid for the whole run.
std::string_view ddl(Migration migration)
{
    switch (migration) {
    case Migration::V1:
        return kVersion1;
    case Migration::V2:
        return kVersion2;
    case Migration::V3:
        return kVersion3;
    case Migration::V4:
        return kVersion4;
    case Migration::V5:
        return kVersion5;
    }
    // Reached only by a value that matches no case.
    return {};
}

} // namespace scrivlet
