/*
 * Builds the words a local prompt sheet shows from draft, advisory, recipe and storage values. The
 * functions keep no state and change nothing they are given, so they can be called in any order.
 * Issues with a meaning of their own for a draft get their own text here, and the rest fall
 * through to a general sentence or to the wording shared with the recipe editor and the storage
 * issues. Two answers are more than text: latestSection() may return none, and saveDisabled()
 * decides whether saving is blocked.
 */
#include "services/workspace/sheets/LocalPromptSheetTexts.h"

#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "services/workspace/run/RunScreenPresentation.h"

namespace scrivlet::LocalPromptSheetTexts {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an issue is added.
QString inputGuidance(LocalPromptDraftIssue issue)
{
    switch (issue) {
    case LocalPromptDraftIssue::TextTooLarge:
        return QStringLiteral("Candidate exceeds ") + QString::number(LocalPromptDraft::kCandidateBytes)
               + QStringLiteral(" UTF-8 bytes. The insertion was rejected; accepted text and selection were kept.");
    case LocalPromptDraftIssue::MetadataTooLarge:
        return QStringLiteral("Note exceeds its UTF-8 byte limit. The last accepted notes were kept.");
    case LocalPromptDraftIssue::GenerationExhausted:
        return QStringLiteral("This draft cannot accept more changes. Copy the candidate before replacing the draft.");
    // These four are not tied to one input field, so they share the general sentence after the
    // switch.
    case LocalPromptDraftIssue::InvalidSource:
    case LocalPromptDraftIssue::InvalidDraft:
    case LocalPromptDraftIssue::EnvelopeTooLarge:
    case LocalPromptDraftIssue::UnsupportedVersion:
        break;
    }
    return QStringLiteral("This local draft could not accept the change. The last accepted draft was kept.");
}

// Each text describes what was noticed and demands nothing, in keeping with checks that are
// advisory.
QString warningGuidance(const LocalPromptAdvisories::Warning& warning)
{
    switch (warning.kind) {
    case LocalPromptAdvisories::Kind::PlaceholderChanged: {
        // A warning that carries no placeholder falls back to a default-constructed one instead of
        // reading an empty optional. With the name city, 2 in the source and 1 in the candidate,
        // the text reads "Placeholder-looking token {{city}}: 2 in source, 1 in candidate."
        const LocalPromptAdvisories::Placeholder shown = warning.placeholder.value_or(LocalPromptAdvisories::Placeholder{});
        return QStringLiteral("Placeholder-looking token {{") + shown.name + QStringLiteral("}}: ")
               + QString::number(shown.sourceCount) + QStringLiteral(" in source, ")
               + QString::number(shown.candidateCount) + QStringLiteral(" in candidate.");
    }
    case LocalPromptAdvisories::Kind::SourceYMention:
        return QStringLiteral("The candidate still mentions the explicit source Y.");
    case LocalPromptAdvisories::Kind::MissingHeading:
        return QStringLiteral("A source heading section is missing from the candidate.");
    case LocalPromptAdvisories::Kind::HeadingOrderChanged:
        return QStringLiteral("The source heading order changed in the candidate.");
    case LocalPromptAdvisories::Kind::MalformedBraces:
        return QStringLiteral("Placeholder-looking braces may be malformed. They remain valid literal text.");
    case LocalPromptAdvisories::Kind::UnbalancedFence:
        return QStringLiteral("A code fence may be unbalanced.");
    }
    return {};
}

QString locationLabel(const LocalPromptAdvisories::Location& location)
{
    return (location.side == LocalPromptAdvisories::Side::Source ? QStringLiteral("Source")
                                                                  : QStringLiteral("Candidate"))
           + QStringLiteral(" \u00B7 line ") + QString::number(location.line) + QStringLiteral(" \u00B7 UTF-8 bytes ")
           + QString::number(location.utf8Offset) + QStringLiteral("..<")
           + QString::number(location.utf8Offset + location.utf8Length);
}

// Only exactly 1 takes the singular; zero reads "0 warnings".
QString advisoryTitle(qsizetype warnings)
{
    return QStringLiteral("Advisory checks \u00B7 ") + QString::number(warnings)
           + (warnings == 1 ? QStringLiteral(" warning") : QStringLiteral(" warnings"));
}

// Two kinds get an answer specific to a draft, because here the user can still copy the text or
// save it as a new prompt. Any other kind, including one added later, gets the recipe editor's
// wording.
QString saveIssueGuidance(const RecipeStoreIssue& issue)
{
    switch (issue.kind()) {
    case RecipeStoreIssue::Kind::NotFound:
        return QStringLiteral("The source entry or revision is unavailable. Your draft was kept; Copy or Save as New "
                              "Prompt remains available.");
    case RecipeStoreIssue::Kind::LatestRevisionConflict:
        return QStringLiteral("The latest source revision changed. Inspect it, then explicitly refresh and confirm the "
                              "append base, or Save as New Prompt.");
    default:
        return recipeEditorIssueGuidance(issue);
    }
}

// The reasons listed here need words about the draft file or its in-memory edits; the remaining
// ones use the issue's own guidance.
QString storageGuidance(const StorageIssue& issue)
{
    switch (issue.reason) {
    case StorageIssue::Reason::InvalidFormat:
        return QStringLiteral("The original local draft file is invalid and has been preserved. Repair it and retry, "
                              "or reset after creating a verified backup.");
    case StorageIssue::Reason::UnsupportedFormat:
        return QStringLiteral("The original local draft uses a newer format and has been preserved. Use a compatible "
                              "app, repair it and retry, or reset with a verified backup.");
    case StorageIssue::Reason::UnrepresentableValue:
        return QStringLiteral("The local draft could not be stored. In-memory edits remain available for Copy.");
    case StorageIssue::Reason::ConfirmationRequired:
        return QStringLiteral("Confirm the requested draft action. Replacing an existing recovery backup requires "
                              "separate confirmation.");
    default:
        return issue.guidance();
    }
}

// The mode is checked before the state: a memory-only store can report a failed state merely for
// having no file, and would otherwise be shown as a storage failure.
QString draftStorageStatus(const StorageHealth& health)
{
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return QStringLiteral("Local draft \u00B7 kept for this session only");
    }
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saved:
        return QStringLiteral("Local draft checkpoint saved");
    case StorageHealth::State::Kind::Saving:
        return QStringLiteral("Saving local draft checkpoint\u2026");
    // Leaves the switch for the failure text at the end, which also serves as the answer for a
    // value outside the enumerators.
    case StorageHealth::State::Kind::Failed:
        break;
    }
    return QStringLiteral("Local draft storage failed \u00B7 in-memory edits remain available for Copy");
}

QString highlightHint(const QList<qsizetype>& changed)
{
    return RunScreenPresentation::previewColumnHint(QStringLiteral("Highlighted"), changed);
}

// Counts encoded bytes, not characters: "é" as a single code point is 2 bytes, giving "2 / 100
// UTF-8 bytes" with a limit of 100 and "2 UTF-8 bytes" without one. The limit is only displayed,
// so the count may exceed it.
QString byteCounter(const QString& text, std::optional<qsizetype> limit)
{
    QString counter = QString::number(text.toUtf8().size());
    if (limit) {
        counter += QStringLiteral(" / ") + QString::number(*limit);
    }
    return counter + QStringLiteral(" UTF-8 bytes");
}

// Name and revision number are the ones recorded in the draft; the store is not asked. A draft of
// revision 3 of Greeting reads "Copied from “Greeting” · revision 3".
QString copiedFrom(const LocalPromptDraft& draft)
{
    return QStringLiteral("Copied from \u201C") + draft.sourceName + QStringLiteral("\u201D \u00B7 revision ")
           + QString::number(draft.source.revisionNumber);
}

QString pendingSourceMessage(const QString& sourceName)
{
    return QStringLiteral("Resume the existing copy, or replace it with a copy of \u201C") + sourceName
           + QStringLiteral("\u201D. Replacement keeps the existing draft unless it is confirmed and saved "
                            "successfully.");
}

QString appendHelp(const QString& sourceName)
{
    return QStringLiteral("Append to \u201C") + sourceName
           + QStringLiteral("\u201D after the confirmed latest revision. Existing revisions and slot bindings stay "
                            "unchanged. Refreshing a changed latest revision requires confirmation.");
}

// Tells inspecting the latest revision apart from confirming it as the append base. None means
// there is no section to show: a base is expected, but no latest revision has been loaded to
// compare it with.
std::optional<QString> latestSection(const std::optional<RecipeStoreSnapshot>& latest,
                                     const std::optional<Uuid>& expectedLatestRevisionID)
{
    if (!latest) {
        if (expectedLatestRevisionID) {
            return std::nullopt;
        }
        return QStringLiteral("Refresh Latest to capture an append base. Save as New Prompt remains available.");
    }
    const QString number = QString::number(latest->revision.revisionNumber);
    // Compares revision IDs, and the number is for display alone. An expected ID of none equals no
    // revision, so it falls through to the text below. With revision 3 confirmed and revision 4
    // loaded, the result is "Inspected latest: revision 4" and the request to confirm.
    if (expectedLatestRevisionID == latest->revision.id) {
        return QStringLiteral("Confirmed append base: revision ") + number + QLatin1Char('.');
    }
    return QStringLiteral("Inspected latest: revision ") + number
           + QStringLiteral(". Refresh and confirm before using it as the append base.");
}

// The missing-draft test must stay ahead of the candidate test, which dereferences the draft. A
// candidate of nothing but whitespace counts as empty; the trimming serves this test and leaves
// the draft's text alone.
bool saveDisabled(bool isPending, bool canPersist, const std::optional<LocalPromptDraft>& draft)
{
    return isPending || !canPersist || !draft || draft->candidate.trimmed().isEmpty();
}

} // namespace scrivlet::LocalPromptSheetTexts
