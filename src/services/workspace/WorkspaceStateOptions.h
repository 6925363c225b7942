#pragma once

#include "foundation/Clock.h"
#include "services/workspace/requests/WorkspaceRequestDriver.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include <QString>

#include <functional>
#include <optional>

namespace scrivlet {

class ClipboardBroker;
class LocalPromptDraftStore;
class PromptSessionStore;
class RecipeStore;

// Everything a Workspace may be built with besides its five required
// collaborators; each absent member takes its default.
struct WorkspaceStateOptions {
    PromptSessionStore* sessionStore = nullptr;  // none: a memory-only store of the state's own
    RecipeStore* recipeStore = nullptr;          // none: an unavailable store of the state's own
    std::optional<WorkspaceRequestDriver> workspaceDriver;  // none: the production driver
    WorkspaceEffectExecutor workspaceEffects;               // empty: the production executor
    std::function<void(const QString&)> clipboardWriter;    // empty: none
    ClipboardBroker* clipboardBroker = nullptr;  // none: the shared broker unless a writer or executor was given
    std::function<std::optional<QString>()> clipboardReader;  // empty: no clipboard text can be read
    LocalPromptDraftStore* localPromptDraftStore = nullptr;   // none: a memory-only store of the state's own
    const Clock* clock = nullptr;                             // none: the live clock
};

} // namespace scrivlet
