#pragma once

#include "models/prompts/RecipeModels.h"
#include "models/prompts/RecipeTemplate.h"

#include <QString>
#include <QStringView>

#include <optional>

// The one-line messages the user reads for every refusal of the saved-prompt
// library. Pure functions; every number is written in plain decimal digits.
namespace scrivlet {

// Every store issue, as the recipe editor, the save sheets and the palette word it.
QString recipeEditorIssueGuidance(const RecipeStoreIssue& issue);

// A template parse issue. An issue with a byte offset ends with
// " UTF-8 byte offset N."; given the template it was found in, with
// " Line L, column C · UTF-8 byte offset N." instead.
QString recipeTemplateIssueGuidance(const RecipeTemplate::ParseIssue& issue,
                                    std::optional<QStringView> templateText = std::nullopt);

// The Recipes screen's wording: its search limits, storage and missing
// entries in its own words, everything else as the recipe editor words it.
QString recipeLibraryIssueGuidance(const RecipeStoreIssue& issue);

} // namespace scrivlet
