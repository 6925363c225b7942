#pragma once

// A saved-prompt library at its limits, written through the library's own
// statements. Header only: the programs link the application's libraries,
// the support library does not.
#include "database/SQLiteDatabase.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdlib>

namespace scrivlet::bench {

inline constexpr int kLibraryRecipes = 200;
inline constexpr int kLibraryRevisionsPerRecipe = 10;
inline constexpr int kLibraryPinned = 36;

inline QString libraryPromptText(int recipe, int revision)
{
    return QStringLiteral("Read the code below carefully. Point out anything that could fail at run time, anything "
                          "that is hard to follow, and anything that duplicates existing helpers. Suggest the "
                          "smallest change that fixes each problem, and say how you would verify it.\n"
                          "Keep the answer short and concrete; cite line numbers. Prompt %1, version %2.")
        .arg(recipe)
        .arg(revision);
}

inline QString libraryRecipeName(int recipe)
{
    static const std::array<const char*, 8> verbs = {"Review", "Refactor", "Explain",   "Document",
                                                     "Summarise", "Translate", "Debug", "Draft"};
    static const std::array<const char*, 7> subjects = {
        "the parser",     "release notes", "the café menu", "the database layer",
        "the test suite", "an API client", "the build script"};
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1StringView(verbs[static_cast<std::size_t>(recipe % 8)]),
             QString::fromUtf8(subjects[static_cast<std::size_t>((recipe / 8) % 7)]))
        .arg(recipe);
}

// Writes into the recipes.sqlite at `path` 200 literal prompts of ten
// revisions each (2,000 in all), the latest revision of the first 36 pinned
// to the 36 slots. Texts are a few hundred characters. Aborts on a failure,
// so a broken library cannot pass as fast.
inline void writeFullLibrary(const QString& path)
{
    auto opened = SQLiteDatabase::open(path);
    if (!opened) {
        std::abort();
    }
    SQLiteDatabase& db = **opened;
    const QString slots = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (int recipe = 0; recipe < kLibraryRecipes; ++recipe) {
        const Date created(700'000'000.0 + recipe * 60.0);
        auto first = db.createRecipe(libraryRecipeName(recipe), libraryPromptText(recipe, 1), 1,
                                     RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, created,
                                     Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt);
        if (!first) {
            std::abort();
        }
        Uuid latest = first->revision.id;
        for (int revision = 2; revision <= kLibraryRevisionsPerRecipe; ++revision) {
            auto appended = db.appendRecipeRevision(first->recipe.id, latest, libraryPromptText(recipe, revision), 1,
                                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                    created.adding(revision), Uuid::generate());
            if (!appended) {
                std::abort();
            }
            latest = appended->revision.id;
        }
        if (recipe < kLibraryPinned) {
            const auto slot = RecipeSlot::fromRawValue(QStringView(slots).sliced(recipe, 1));
            if (!slot || !db.assignRecipeSlot(*slot, first->recipe.id, latest, std::nullopt)) {
                std::abort();
            }
        }
    }
}

} // namespace scrivlet::bench
