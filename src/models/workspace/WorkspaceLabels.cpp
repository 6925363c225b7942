/*
 * Turns the workspace's enum values, durations and copy outcomes into the English text shown to
 * the user. Each function works from its arguments alone and keeps nothing between calls, so they
 * can be called in any order. The switches have no default label, which lets a compiler that
 * checks enum coverage point out an enumerator added later without wording.
 */
#include "models/workspace/WorkspaceLabels.h"

#include "foundation/Text.h"
#include "models/common/PlatformWording.h"

namespace scrivlet {

QString displayName(TaskKind kind)
{
    switch (kind) {
    case TaskKind::Review: return QStringLiteral("Code review");
    case TaskKind::Debugging: return QStringLiteral("Debugging");
    case TaskKind::Writing: return QStringLiteral("Writing");
    case TaskKind::Codegen: return QStringLiteral("Code generation");
    case TaskKind::Shell: return QStringLiteral("Shell one-liners");
    case TaskKind::Docs: return QStringLiteral("Explaining");
    }
    // Reached only by a value outside the enumerators above; the caller then gets an empty string.
    return {};
}

QString caption(TaskKind kind)
{
    switch (kind) {
    case TaskKind::Review: return QStringLiteral("PR diffs, review comments");
    case TaskKind::Debugging: return QStringLiteral("stack traces, race conditions, \u201Cwhy is this failing\u201D");
    case TaskKind::Writing: return QStringLiteral("docs, announcements, commit messages");
    case TaskKind::Codegen: return QStringLiteral("new functions, tests, scaffolding");
    case TaskKind::Shell: return QStringLiteral("\u201Cfind files larger than\u2026\u201D");
    case TaskKind::Docs: return QStringLiteral("unfamiliar code, errors, concepts");
    }
    return {};
}

QString taskLabel(std::optional<TaskKind> kind)
{
    // "General" stands only for an absent kind, such as when the classifier matched no rule.
    return kind ? displayName(*kind) : QStringLiteral("General");
}

QString badgeLabel(const ProviderHealth& health)
{
    // The filled circle marks both a successful request and expired authentication, so the words
    // have to tell them apart.
    switch (health.kind()) {
    case ProviderHealth::Kind::Connected: return QStringLiteral("\u25CF Successful request this session");
    case ProviderHealth::Kind::NotInstalled: return QStringLiteral("\u25CB Unavailable");
    case ProviderHealth::Kind::Unverified: return QStringLiteral("\u25CB Installed, unverified");
    case ProviderHealth::Kind::AuthExpired: return QStringLiteral("\u25CF Authentication needed");
    }
    return {};
}

QString WorkspaceFormat::seconds(std::int64_t milliseconds)
{
    // Dividing by a double keeps the fraction: 2300 gives 2.3 and so "2.3s", where integer
    // division would drop it to 2.
    return text::formatFixed(static_cast<double>(milliseconds) / 1000.0, 1) + QLatin1Char('s');
}

QString copiedToast(bool truncated)
{
    return linuxKeyGlyphs(truncated ? u"Copied (truncated) \u2014 \u2318V anywhere" : u"Copied \u2014 \u2318V anywhere");
}

QString copyFailedToast()
{
    return QStringLiteral("Could not copy to clipboard");
}

QString workspaceRevisionApplyGuidance(SessionInputIssue issue)
{
    switch (issue) {
    case SessionInputIssue::PromptTooLarge:
        return QStringLiteral("This candidate exceeds the prompt size limit. Your editable revision was preserved.");
    case SessionInputIssue::ContextTooLarge:
    case SessionInputIssue::EnvelopeTooLarge:
        return QStringLiteral("This candidate exceeds the workspace size limit. Your editable revision was preserved.");
    // Leaves the switch for the closing sentence, which also covers values outside the enum.
    case SessionInputIssue::InvalidRecords: break;
    case SessionInputIssue::RevisionExhausted:
        return QStringLiteral("This workspace cannot accept another revision. Your editable revision was preserved.");
    }
    return QStringLiteral("This candidate is no longer available to apply. Your editable revision was preserved. "
                          "Get a fresh result and try again.");
}

} // namespace scrivlet
