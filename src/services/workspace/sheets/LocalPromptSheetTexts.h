#pragma once

#include "models/common/StorageHealth.h"
#include "models/prompts/LocalPromptAdvisories.h"
#include "models/prompts/RecipeModels.h"
#include "models/session/LocalPromptDraft.h"

#include <QList>
#include <QString>

#include <optional>

namespace scrivlet {

// The local prompt editor sheet's own wording and gates, read from the
// editor's state so the sheet only shows them.
namespace LocalPromptSheetTexts {

QString inputGuidance(LocalPromptDraftIssue issue);
QString warningGuidance(const LocalPromptAdvisories::Warning& warning);
QString locationLabel(const LocalPromptAdvisories::Location& location);
// "Advisory checks · 2 warnings".
QString advisoryTitle(qsizetype warnings);
QString saveIssueGuidance(const RecipeStoreIssue& issue);
QString storageGuidance(const StorageIssue& issue);
// The draft store's line; shown in the warning colour while the health has an issue.
QString draftStorageStatus(const StorageHealth& health);
// The accessibility hint of a comparison column; `changed` are 0-based line indexes.
QString highlightHint(const QList<qsizetype>& changed);
// "… / 262144 UTF-8 bytes" under a field; `limit` none shows the count alone.
QString byteCounter(const QString& text, std::optional<qsizetype> limit);
QString copiedFrom(const LocalPromptDraft& draft);
QString pendingSourceMessage(const QString& sourceName);
QString appendHelp(const QString& sourceName);
// The latest section's line: none while nothing was read and a base is set.
std::optional<QString> latestSection(const std::optional<RecipeStoreSnapshot>& latest,
                                     const std::optional<Uuid>& expectedLatestRevisionID);
// Both saves are closed while saving, while the library cannot persist,
// without a draft, or for a candidate of white space only.
bool saveDisabled(bool isPending, bool canPersist, const std::optional<LocalPromptDraft>& draft);

} // namespace LocalPromptSheetTexts

} // namespace scrivlet
