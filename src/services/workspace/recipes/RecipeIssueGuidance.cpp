/*
 * Turns recipe store issues and template parse issues into sentences for the user.
 * recipeEditorIssueGuidance picks a helper or a fixed sentence by the issue's kind;
 * recipeLibraryIssueGuidance words a few kinds itself and passes the rest on to it. A template
 * issue gets a base sentence and, if it has a position, the byte offset, with line and column
 * added only when the caller supplies the text. Apart from the library function, the switches have
 * no default and let some kinds break to the return below them, so a value outside the enum still
 * gets a result.
 */
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include "foundation/Text.h"

#include <utility>

namespace scrivlet {

namespace {

using ParseIssue = RecipeTemplate::ParseIssue;

// Covers LF, VT, FF, CR, NEL, and the line and paragraph separators. Each is a single UTF-16 unit,
// so testing unit by unit is enough and half of a surrogate pair cannot match.
bool isTemplateLineBreak(char16_t unit)
{
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

// Line and column (both from 1) of a UTF-8 byte offset. A CR LF pair breaks
// one line; every other line break character breaks one of its own. The
// column counts user-perceived characters; a character cut by the offset
// reads as one U+FFFD.
std::pair<qsizetype, qsizetype> templateLocation(QStringView templateText, qsizetype byteOffset)
{
    QString prefix = text::prefixWithinUtf8Bytes(templateText, byteOffset);
    if (prefix.size() < templateText.size() && text::utf8ByteCount(prefix) < byteOffset) {
        prefix += QChar::ReplacementCharacter;
    }
    qsizetype breaks = 0;
    qsizetype lineStart = 0;
    for (qsizetype index = 0; index < prefix.size(); ++index) {
        const char16_t unit = prefix.at(index).unicode();
        if (!isTemplateLineBreak(unit)) {
            continue;
        }
        // The LF of a CR LF pair ends the line the CR already ended.
        if (!(unit == u'\n' && index > 0 && prefix.at(index - 1) == u'\r')) {
            ++breaks;
        }
        // Moves on for the LF of a pair as well, although no break was counted; otherwise that LF
        // would be counted into the column of the next line.
        lineStart = index + 1;
    }
    // When the prefix ends in a line break, lineStart equals its size and the slice is empty,
    // which gives column 1. The added ones turn counts of what lies before the offset into
    // positions that start at 1.
    return {breaks + 1, text::graphemeCount(QStringView(prefix).sliced(lineStart)) + 1};
}

// Tells whether a kind has a place in the text. The first three concern the template as a whole,
// so their byteOffset field is ignored and no position is shown. A new kind should be put in one
// of the two groups; if left out, it is treated as having an offset.
std::optional<qsizetype> byteOffsetOf(const ParseIssue& issue)
{
    switch (issue.kind) {
    case ParseIssue::Kind::UnsupportedSyntaxVersion:
    case ParseIssue::Kind::TemplateTooLarge:
    case ParseIssue::Kind::BlankTemplate:
        return std::nullopt;
    case ParseIssue::Kind::NulByte:
    case ParseIssue::Kind::UnmatchedOpeningDelimiter:
    case ParseIssue::Kind::UnmatchedClosingDelimiter:
    case ParseIssue::Kind::NestedDelimiter:
    case ParseIssue::Kind::TripleDelimiter:
    case ParseIssue::Kind::EmptyIdentifier:
    case ParseIssue::Kind::InvalidIdentifier:
    case ParseIssue::Kind::IdentifierTooLong:
    case ParseIssue::Kind::TooManyVariables:
    case ParseIssue::Kind::TooManyOccurrences:
        break;
    }
    return issue.byteOffset;
}

QString templateBaseText(const ParseIssue& issue)
{
    // Taken from the issue, so the sentences follow the bound that was actually applied. Kinds
    // whose sentence has no bound leave it unused.
    const QString limit = QString::number(issue.limit);
    switch (issue.kind) {
    case ParseIssue::Kind::UnsupportedSyntaxVersion:
        return QStringLiteral("Template syntax version ") + QString::number(issue.version)
            + QStringLiteral(" requires a compatible app.");
    case ParseIssue::Kind::TemplateTooLarge:
        return QStringLiteral("Template exceeds ") + limit + QStringLiteral(" UTF-8 bytes. Text was not truncated.");
    case ParseIssue::Kind::NulByte:
        return QStringLiteral("Template cannot contain a NUL character.");
    case ParseIssue::Kind::UnmatchedOpeningDelimiter:
        return QStringLiteral("Opening {{ has no matching }}.");
    case ParseIssue::Kind::UnmatchedClosingDelimiter:
        return QStringLiteral("Closing }} has no matching {{. Escape both delimiters for literal text.");
    case ParseIssue::Kind::NestedDelimiter:
        return QStringLiteral("Variables cannot contain nested delimiters.");
    case ParseIssue::Kind::TripleDelimiter:
        return QStringLiteral("Triple braces are not supported.");
    case ParseIssue::Kind::EmptyIdentifier:
        return QStringLiteral("Variable name cannot be empty.");
    case ParseIssue::Kind::InvalidIdentifier:
        return QStringLiteral("Variable names use ASCII letters, digits and underscore, with no spaces; the first "
                              "character cannot be a digit.");
    case ParseIssue::Kind::IdentifierTooLong:
        return QStringLiteral("Variable name exceeds ") + limit + QStringLiteral(" characters.");
    case ParseIssue::Kind::TooManyVariables:
        return QStringLiteral("Template exceeds ") + limit + QStringLiteral(" distinct variables.");
    case ParseIssue::Kind::TooManyOccurrences:
        return QStringLiteral("Template exceeds ") + limit + QStringLiteral(" variable occurrences.");
    case ParseIssue::Kind::BlankTemplate:
        // Shares the sentence below with any value outside the enum.
        break;
    }
    return QStringLiteral("Template cannot be empty or whitespace only.");
}

QString validationGuidance(const RecipeValidationIssue& issue)
{
    const QString limit = QString::number(issue.limit);
    switch (issue.kind) {
    case RecipeValidationIssue::Kind::NameTooManyGraphemes:
        return QStringLiteral("Recipe name exceeds ") + limit + QStringLiteral(" characters.");
    case RecipeValidationIssue::Kind::NameTooManyBytes:
        return QStringLiteral("Recipe name exceeds ") + limit + QStringLiteral(" UTF-8 bytes.");
    case RecipeValidationIssue::Kind::BlankName:
        return QStringLiteral("Recipe name cannot be empty.");
    case RecipeValidationIssue::Kind::NameContainsNUL:
        return QStringLiteral("Recipe name cannot contain a NUL character.");
    // The two query length kinds get wording of their own in recipeLibraryIssueGuidance, which
    // tests for them before it delegates. Reached from elsewhere, they end in the general sentence
    // below.
    case RecipeValidationIssue::Kind::QueryTooManyGraphemes:
    case RecipeValidationIssue::Kind::QueryTooManyBytes:
    case RecipeValidationIssue::Kind::QueryContainsNUL:
    case RecipeValidationIssue::Kind::InvalidRevisionNumber:
        break;
    }
    return QStringLiteral("This recipe input is unavailable. Your template text was kept.");
}

QString contentGuidance(const RecipeContentIssue& issue)
{
    switch (issue.kind) {
    case RecipeContentIssue::Kind::LiteralTooManyBytes:
        return QStringLiteral("Prompt exceeds ") + QString::number(issue.limit)
            + QStringLiteral(" UTF-8 bytes. Text was not truncated.");
    case RecipeContentIssue::Kind::EmptyLiteral:
        return QStringLiteral("Prompt text cannot be empty. Your input was kept.");
    case RecipeContentIssue::Kind::LiteralContainsNUL:
        return QStringLiteral("Prompt text cannot contain a NUL character. Your input was kept.");
    // The bounds are written out here, whereas the literal prompt's sentence takes its bound from
    // issue.limit. A change to the topic bounds therefore has to be repeated in this text.
    case RecipeContentIssue::Kind::InvalidTopic:
        return QStringLiteral("Topic exceeds 128 characters or 512 UTF-8 bytes, or contains NUL. Your input was kept.");
    case RecipeContentIssue::Kind::InvalidProvenance:
        return QStringLiteral(
            "Copied source details exceed their storage bounds or are invalid. Your input was kept.");
    case RecipeContentIssue::Kind::InvalidSlot:
        break;
    }
    return QStringLiteral("Choose one slot from A\u2013Z or 0\u20139.");
}

QString limitGuidance(RecipeStorageLimit limit)
{
    // Looked up from the limit kind, as the issue carries only which limit was reached. The number
    // in the sentence thus follows maximum() without an edit here.
    const QString number = QString::number(maximum(limit));
    switch (limit) {
    case RecipeStorageLimit::Recipes:
        return QStringLiteral("The ") + number
            + QStringLiteral("-recipe limit was reached. Delete an unneeded recipe in Recipes before saving.");
    case RecipeStorageLimit::RevisionsPerRecipe:
        return QStringLiteral("This recipe reached ") + number
            + QStringLiteral(" revisions. Save as New Recipe or manage unneeded recipes in Recipes.");
    case RecipeStorageLimit::TotalRevisions:
        return QStringLiteral("The ") + number
            + QStringLiteral("-revision library limit was reached. Delete an unneeded recipe in Recipes before saving.");
    case RecipeStorageLimit::StoredTemplateBytes:
        break;
    }
    return QStringLiteral("Stored templates reached the ") + number
        + QStringLiteral("-byte limit. Delete an unneeded recipe in Recipes before saving.");
}

} // namespace

QString recipeEditorIssueGuidance(const RecipeStoreIssue& issue)
{
    using Kind = RecipeStoreIssue::Kind;
    // Each payload is dereferenced without a test under the kind that names it, so this relies on
    // an issue's kind and payload agreeing. A new kind with a payload needs the same pairing.
    switch (issue.kind()) {
    case Kind::Validation:
        return validationGuidance(*issue.validationIssue());
    case Kind::Template:
        // The store does not hold the text, so the offset is all there is.
        return recipeTemplateIssueGuidance(*issue.parseIssue());
    case Kind::Content:
        return contentGuidance(*issue.contentIssue());
    case Kind::LimitReached:
        return limitGuidance(*issue.limit());
    case Kind::StorageFailure:
        return QStringLiteral("Recipe storage failed. Your template text was kept and can be copied. See the recipe "
                              "storage guidance below.");
    case Kind::ContentKindConflict:
        return QStringLiteral("Content kind cannot change within an entry. Save as a new recipe.");
    case Kind::SlotConflict:
        return QStringLiteral("The slot assignment changed. Refresh its current binding before confirming.");
    case Kind::LiteralPromptRequired:
        return QStringLiteral(
            "Fill this template and save its rendered text as a literal prompt before assigning a slot.");
    case Kind::BindingConfirmationRequired:
        return QStringLiteral("This entry has assigned slots. Confirm their current bindings before deleting.");
    case Kind::NotFound:
        return QStringLiteral(
            "This recipe or revision is unavailable. Your edits were kept; copy the template or Save as New Recipe.");
    case Kind::LatestRevisionConflict:
        return QStringLiteral(
            "A newer revision was saved. Your edits were kept. Refresh Latest before appending, or Save as New Recipe.");
    // Falls to the sentence after the switch, which also answers for a value outside the enum.
    case Kind::AlreadyPending:
        break;
    }
    return QStringLiteral("Another operation for this recipe is pending. Your edits were kept.");
}

QString recipeTemplateIssueGuidance(const RecipeTemplate::ParseIssue& issue, std::optional<QStringView> templateText)
{
    const QString base = templateBaseText(issue);
    const std::optional<qsizetype> byteOffset = byteOffsetOf(issue);
    if (!byteOffset) {
        return base;
    }
    const QString offset = QStringLiteral("UTF-8 byte offset ") + QString::number(*byteOffset) + QStringLiteral(".");
    if (!templateText) {
        return base + QStringLiteral(" ") + offset;
    }
    const auto [line, column] = templateLocation(*templateText, *byteOffset);
    return base + QStringLiteral(" Line ") + QString::number(line) + QStringLiteral(", column ")
        + QString::number(column) + QStringLiteral(" \u00B7 ") + offset;
}

QString recipeLibraryIssueGuidance(const RecipeStoreIssue& issue)
{
    // Checked ahead of the switch because the editor function would answer these search issues
    // with its general sentence. Other validation kinds fall through and reach it by way of the
    // default case.
    if (const std::optional<RecipeValidationIssue> validation = issue.validationIssue()) {
        const QString limit = QString::number(validation->limit);
        if (validation->kind == RecipeValidationIssue::Kind::QueryTooManyGraphemes) {
            return QStringLiteral("Search exceeds ") + limit + QStringLiteral(" characters. Shorten the query.");
        }
        if (validation->kind == RecipeValidationIssue::Kind::QueryTooManyBytes) {
            return QStringLiteral("Search exceeds ") + limit + QStringLiteral(" UTF-8 bytes. Shorten the query.");
        }
    }
    switch (issue.kind()) {
    // The editor's sentences for this kind and for NotFound speak of the user's kept text or
    // edits; these speak of the saved data instead.
    case RecipeStoreIssue::Kind::StorageFailure:
        return QStringLiteral(
            "Saved data could not be read or changed. Prior committed data is kept; see the storage guidance above.");
    case RecipeStoreIssue::Kind::NotFound:
        return QStringLiteral(
            "The requested recipe or exact revision is missing. No different template was substituted.");
    // A kind added later lands here without notice and takes whatever the editor function says for
    // it.
    default:
        return recipeEditorIssueGuidance(issue);
    }
}

} // namespace scrivlet
