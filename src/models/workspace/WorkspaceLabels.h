#pragma once

#include "models/providers/Provider.h"
#include "models/session/PromptSession.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace scrivlet {

// "Code review", "Debugging", "Writing", "Code generation", "Shell one-liners",
// "Explaining".
QString displayName(TaskKind kind);
// What each category covers, shown under its name.
QString caption(TaskKind kind);
// The label of a task, "General" where none is known.
QString taskLabel(std::optional<TaskKind> kind);

// The status line shown for a provider's health.
QString badgeLabel(const ProviderHealth& health);

// The toast after a result was copied: "Copied — Ctrl+V anywhere", saying so
// when the copied output is the kept part of a longer one.
QString copiedToast(bool truncated);
// The toast after a copy did not reach the clipboard.
QString copyFailedToast();

// The sentence shown after a captured result could not become the editable
// revision, by the session's reason.
QString workspaceRevisionApplyGuidance(SessionInputIssue issue);

namespace WorkspaceFormat {
// Milliseconds as seconds with one decimal: 1500 gives "1.5s".
QString seconds(std::int64_t milliseconds);
} // namespace WorkspaceFormat

} // namespace scrivlet
