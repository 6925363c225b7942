#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Values that the saved-prompt statements return besides the library's own
// records.
namespace scrivlet {

// One revision without its text and provenance, for revision lists.
struct RecipeRevisionSummary {
    Uuid id;
    Uuid recipeID;
    std::int64_t revisionNumber = 1;  // 1 to 50
    std::int64_t syntaxVersion = 1;   // always 1
    Date createdAt;
    std::int64_t templateBytes = 1;  // UTF-8 length of the stored text, at least 1
    RecipeContentKind contentKind = RecipeContentKind::SlotTemplate;
    std::optional<QString> topic;

    // Texts read from the database are valid UTF-8, so comparing UTF-16 units
    // is comparing their bytes.
    bool operator==(const RecipeRevisionSummary&) const = default;
};

// What an append did: stored a new revision, or stored nothing because the
// content equals the latest revision's.
struct RecipeAppendResult {
    enum class Kind {
        Appended,  // revision: the new revision as stored
        NoChange,  // revision: the unchanged latest revision
    };

    Kind kind = Kind::Appended;
    RecipeRevision revision;

    static RecipeAppendResult appended(RecipeRevision revision) { return {Kind::Appended, std::move(revision)}; }
    static RecipeAppendResult noChange(RecipeRevision revision) { return {Kind::NoChange, std::move(revision)}; }

    // The same case, and revisions equal by the revision's own equality.
    bool operator==(const RecipeAppendResult&) const = default;
};

} // namespace scrivlet
