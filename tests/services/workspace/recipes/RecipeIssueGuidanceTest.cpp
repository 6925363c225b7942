// The messages of the saved-prompt library's refusals, and where a template
// fault is: its line and column as the user counts them.
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Issue = RecipeStoreIssue;
using Parse = RecipeTemplate::ParseIssue;
using Validation = RecipeValidationIssue;
using Content = RecipeContentIssue;

// The general answer to a refused input that has no sentence of its own. The recipes screen shares
// it for a bad revision number but words the search limits itself.
const QString kInputUnavailable = QStringLiteral("This recipe input is unavailable. Your template text was kept.");
// The editor gives this one sentence for a storage failure of any operation and reason; the
// recipes screen has a different one.
const QString kStorageFailed = QStringLiteral(
    "Recipe storage failed. Your template text was kept and can be copied. See the recipe storage guidance below.");

// Pairs an issue with the exact sentence expected. Both the editor's and the recipes screen's
// tables use it, so the same issue can be listed in each with its own wording.
struct IssueCase {
    Issue issue;
    QString message;
};

// Labels a failing row with the number of its issue kind. Rows of one kind share that label, so it
// is the expected sentence printed by EXPECT_EQ that tells them apart.
std::string describe(const Issue& issue)
{
    return "kind " + std::to_string(static_cast<int>(issue.kind()));
}

TEST(RecipeIssueGuidance, EveryStoreIssueHasTheEditorsSentence)
{
    // Numbers reach these sentences in two ways. Name and prompt limits are passed in with the
    // issue, as 80 and 320 are, and must reappear in the text. The storage limits are named by an
    // enumerator only, so 200 recipes, 50 revisions, 2000 revisions in all and 67108864 bytes come
    // from the code under test, and changing one of them there means changing its sentence here.
    const IssueCase cases[] = {
        {Issue::validation(Validation::nameTooManyGraphemes(80)), QStringLiteral("Recipe name exceeds 80 characters.")},
        {Issue::validation(Validation::nameTooManyBytes(320)), QStringLiteral("Recipe name exceeds 320 UTF-8 bytes.")},
        // The search limits and a bad revision number share one sentence that names no limit.
        {Issue::validation(Validation::queryTooManyGraphemes(128)), kInputUnavailable},
        {Issue::validation(Validation::queryTooManyBytes(512)), kInputUnavailable},
        {Issue::validation(Validation::invalidRevisionNumber()), kInputUnavailable},
        {Issue::validation(Validation::queryContainsNUL()), kInputUnavailable},
        {Issue::validation(Validation::blankName()), QStringLiteral("Recipe name cannot be empty.")},
        {Issue::validation(Validation::nameContainsNUL()), QStringLiteral("Recipe name cannot contain a NUL character.")},
        // A template issue from the store carries its byte offset only.
        {Issue::templateIssue(Parse::unmatchedOpeningDelimiter(4)),
         QStringLiteral("Opening {{ has no matching }}. UTF-8 byte offset 4.")},
        {Issue::templateIssue(Parse::blankTemplate()), QStringLiteral("Template cannot be empty or whitespace only.")},
        {Issue::content(Content::literalTooManyBytes(262144)),
         QStringLiteral("Prompt exceeds 262144 UTF-8 bytes. Text was not truncated.")},
        {Issue::content(Content::emptyLiteral()), QStringLiteral("Prompt text cannot be empty. Your input was kept.")},
        {Issue::content(Content::literalContainsNUL()),
         QStringLiteral("Prompt text cannot contain a NUL character. Your input was kept.")},
        {Issue::content(Content::invalidTopic()),
         QStringLiteral("Topic exceeds 128 characters or 512 UTF-8 bytes, or contains NUL. Your input was kept.")},
        {Issue::content(Content::invalidProvenance()),
         QStringLiteral("Copied source details exceed their storage bounds or are invalid. Your input was kept.")},
        {Issue::content(Content::invalidSlot()), QStringLiteral("Choose one slot from A\u2013Z or 0\u20139.")},
        {Issue::limitReached(RecipeStorageLimit::Recipes),
         QStringLiteral("The 200-recipe limit was reached. Delete an unneeded recipe in Recipes before saving.")},
        {Issue::limitReached(RecipeStorageLimit::RevisionsPerRecipe),
         QStringLiteral("This recipe reached 50 revisions. Save as New Recipe or manage unneeded recipes in Recipes.")},
        {Issue::limitReached(RecipeStorageLimit::TotalRevisions),
         QStringLiteral(
             "The 2000-revision library limit was reached. Delete an unneeded recipe in Recipes before saving.")},
        {Issue::limitReached(RecipeStorageLimit::StoredTemplateBytes),
         QStringLiteral(
             "Stored templates reached the 67108864-byte limit. Delete an unneeded recipe in Recipes before saving.")},
        // Whatever the operation and reason.
        {Issue::storageFailure(StorageIssue{}), kStorageFailed},
        {Issue::storageFailure({StorageIssue::Operation::Open, StorageIssue::Reason::UnsupportedFormat}),
         kStorageFailed},
        {Issue::contentKindConflict(), QStringLiteral("Content kind cannot change within an entry. Save as a new recipe.")},
        {Issue::slotConflict(), QStringLiteral("The slot assignment changed. Refresh its current binding before confirming.")},
        {Issue::literalPromptRequired(),
         QStringLiteral("Fill this template and save its rendered text as a literal prompt before assigning a slot.")},
        {Issue::bindingConfirmationRequired(),
         QStringLiteral("This entry has assigned slots. Confirm their current bindings before deleting.")},
        {Issue::notFound(),
         QStringLiteral(
             "This recipe or revision is unavailable. Your edits were kept; copy the template or Save as New Recipe.")},
        {Issue::latestRevisionConflict(),
         QStringLiteral(
             "A newer revision was saved. Your edits were kept. Refresh Latest before appending, or Save as New Recipe.")},
        {Issue::alreadyPending(), QStringLiteral("Another operation for this recipe is pending. Your edits were kept.")},
    };
    // Compares whole sentences, so a change of wording, punctuation or number fails the row it
    // belongs to.
    for (const IssueCase& row : cases) {
        EXPECT_EQ(recipeEditorIssueGuidance(row.issue), row.message) << describe(row.issue);
    }
}

// The recipes screen has its own words for four issues: the two search limits, a storage failure
// and a missing entry. Whatever else is tried here must match the editor's sentence, which keeps
// the two screens from drifting apart on shared refusals.
TEST(RecipeIssueGuidance, TheRecipesScreenWordsSearchStorageAndMissingEntriesItsOwnWay)
{
    // The contrast to watch is within validation: a query that is too long gets advice to shorten
    // it, while an invalid revision number still falls back to the general sentence about
    // unavailable input.
    const IssueCase cases[] = {
        {Issue::validation(Validation::queryTooManyGraphemes(128)),
         QStringLiteral("Search exceeds 128 characters. Shorten the query.")},
        {Issue::validation(Validation::queryTooManyBytes(512)),
         QStringLiteral("Search exceeds 512 UTF-8 bytes. Shorten the query.")},
        {Issue::storageFailure({StorageIssue::Operation::Write, StorageIssue::Reason::DatabaseFailure}),
         QStringLiteral(
             "Saved data could not be read or changed. Prior committed data is kept; see the storage guidance above.")},
        {Issue::notFound(),
         QStringLiteral("The requested recipe or exact revision is missing. No different template was substituted.")},
        // Everything else, other validation issues included, as the editor words it.
        {Issue::validation(Validation::blankName()), QStringLiteral("Recipe name cannot be empty.")},
        {Issue::validation(Validation::invalidRevisionNumber()), kInputUnavailable},
        {Issue::slotConflict(), QStringLiteral("The slot assignment changed. Refresh its current binding before confirming.")},
        {Issue::limitReached(RecipeStorageLimit::Recipes),
         QStringLiteral("The 200-recipe limit was reached. Delete an unneeded recipe in Recipes before saving.")},
    };
    // Runs the library's function, not the editor's, over the same kind of table.
    for (const IssueCase& row : cases) {
        EXPECT_EQ(recipeLibraryIssueGuidance(row.issue), row.message) << describe(row.issue);
    }
}

// Tries the guidance with and without the template text. Without it, an issue that has a place can
// give only the byte offset; with it, line and column are put in front of that offset. Issues
// about the template as a whole must read the same either way.
TEST(RecipeIssueGuidance, EveryParseIssueHasItsSentenceAndOnlyOffsetsNameAPlace)
{
    // Only the sentence without a template is written out; the expectation for the other form is
    // built from it in the loop. The offsets differ from row to row, so a sentence that printed
    // another issue's offset would be noticed.
    const struct {
        Parse issue;
        QString withoutTemplate;
    } cases[] = {
        {Parse::unsupportedSyntaxVersion(7), QStringLiteral("Template syntax version 7 requires a compatible app.")},
        {Parse::templateTooLarge(), QStringLiteral("Template exceeds 65536 UTF-8 bytes. Text was not truncated.")},
        {Parse::nulByte(0), QStringLiteral("Template cannot contain a NUL character. UTF-8 byte offset 0.")},
        {Parse::unmatchedOpeningDelimiter(1), QStringLiteral("Opening {{ has no matching }}. UTF-8 byte offset 1.")},
        {Parse::unmatchedClosingDelimiter(2),
         QStringLiteral(
             "Closing }} has no matching {{. Escape both delimiters for literal text. UTF-8 byte offset 2.")},
        {Parse::nestedDelimiter(3), QStringLiteral("Variables cannot contain nested delimiters. UTF-8 byte offset 3.")},
        {Parse::tripleDelimiter(4), QStringLiteral("Triple braces are not supported. UTF-8 byte offset 4.")},
        {Parse::emptyIdentifier(5), QStringLiteral("Variable name cannot be empty. UTF-8 byte offset 5.")},
        {Parse::invalidIdentifier(6),
         QStringLiteral("Variable names use ASCII letters, digits and underscore, with no spaces; the first character "
                        "cannot be a digit. UTF-8 byte offset 6.")},
        {Parse::identifierTooLong(7), QStringLiteral("Variable name exceeds 32 characters. UTF-8 byte offset 7.")},
        {Parse::tooManyVariables(8), QStringLiteral("Template exceeds 32 distinct variables. UTF-8 byte offset 8.")},
        {Parse::tooManyOccurrences(70000),
         QStringLiteral("Template exceeds 4096 variable occurrences. UTF-8 byte offset 70000.")},
        {Parse::blankTemplate(), QStringLiteral("Template cannot be empty or whitespace only.")},
    };
    // Nine bytes long, so the offsets 0 to 8 fall inside it and 70000 lies far past its end. That
    // one must still be given a line.
    const QString text = QStringLiteral("ab\ncdefgh");
    for (const auto& row : cases) {
        const std::string name = row.withoutTemplate.toStdString();
        EXPECT_EQ(recipeTemplateIssueGuidance(row.issue), row.withoutTemplate) << name;
        // With the template, an offset gains its line and column; the rest stay as they are.
        const QString withTemplate = recipeTemplateIssueGuidance(row.issue, text);
        // The searched text includes the word "offset", so the size limit's "65536 UTF-8 bytes"
        // does not match. The result is -1 for the syntax version, the size limit and the blank
        // template, the three issues without a place.
        const qsizetype cut = row.withoutTemplate.indexOf(QStringLiteral(" UTF-8 byte offset "));
        if (cut < 0) {
            EXPECT_EQ(withTemplate, row.withoutTemplate) << name;
        } else {
            // The cut falls before the space, so the first part ends with the sentence's full
            // stop. For the triple braces at offset 4 this expects "Triple braces are not
            // supported. Line " at the start and " · UTF-8 byte offset 4." at the end. The line
            // and column in between are left to the next test.
            EXPECT_TRUE(withTemplate.startsWith(row.withoutTemplate.first(cut) + QStringLiteral(" Line ")))
                << withTemplate.toStdString();
            EXPECT_TRUE(withTemplate.endsWith(QStringLiteral(" \u00B7") + row.withoutTemplate.sliced(cut)))
                << withTemplate.toStdString();
        }
    }
}

TEST(RecipeIssueGuidance, LineAndColumnCountLineBreaksAndCharactersUpToTheOffset)
{
    const struct {
        const char* name;
        QString text;
        // Counted in UTF-8 bytes although the QString holds UTF-16, so it cannot be used as an
        // index into the text. In "lineSeparator" the break alone takes three bytes: offset 4 is
        // only the third position of the string.
        qsizetype byteOffset;
        QString location;  // what follows the base text
    } cases[] = {
        {"start", QStringLiteral("{{"), 0, QStringLiteral(" Line 1, column 1 \u00B7 UTF-8 byte offset 0.")},
        {"crlfBreaksOnce", QStringLiteral("ab\r\n{{"), 4, QStringLiteral(" Line 2, column 1 \u00B7 UTF-8 byte offset 4.")},
        {"lf", QStringLiteral("ab\n{{"), 3, QStringLiteral(" Line 2, column 1 \u00B7 UTF-8 byte offset 3.")},
        {"loneCr", QStringLiteral("ab\rc{{"), 4, QStringLiteral(" Line 2, column 2 \u00B7 UTF-8 byte offset 4.")},
        {"lfCr", QStringLiteral("a\n\r{{"), 3, QStringLiteral(" Line 3, column 1 \u00B7 UTF-8 byte offset 3.")},
        {"formFeed", QStringLiteral("a\fb{{"), 3, QStringLiteral(" Line 2, column 2 \u00B7 UTF-8 byte offset 3.")},
        {"lineSeparator", QStringLiteral("a\u2028{{"), 4, QStringLiteral(" Line 2, column 1 \u00B7 UTF-8 byte offset 4.")},
        {"nextLine", QStringLiteral("a\u0085b{{"), 4, QStringLiteral(" Line 2, column 2 \u00B7 UTF-8 byte offset 4.")},
        {"everyKind", QStringLiteral("1\n2\r\n3\r4\v5\f6\u00857\u20288\u20299{{"), 23,
         QStringLiteral(" Line 9, column 2 \u00B7 UTF-8 byte offset 23.")},
        // Characters, not bytes: an accented letter is two bytes and one column.
        {"twoByteLetter", QStringLiteral("\u00E9{{"), 2, QStringLiteral(" Line 1, column 2 \u00B7 UTF-8 byte offset 2.")},
        // A letter with a combining accent and a flag are one character each.
        {"graphemes", QStringLiteral("x\ne\u0301\U0001F1EB\U0001F1F7{{"), 13,
         QStringLiteral(" Line 2, column 3 \u00B7 UTF-8 byte offset 13.")},
        // An offset inside a character counts the cut character as one.
        {"insideCharacter", QStringLiteral("a\U0001F600b"), 3,
         QStringLiteral(" Line 1, column 3 \u00B7 UTF-8 byte offset 3.")},
        {"insideTwoByte", QStringLiteral("\n\u00E9"), 2, QStringLiteral(" Line 2, column 2 \u00B7 UTF-8 byte offset 2.")},
        // Past the end: the whole template.
        {"pastTheEnd", QStringLiteral("ab\ncd"), 400, QStringLiteral(" Line 2, column 3 \u00B7 UTF-8 byte offset 400.")},
        {"emptyTemplate", QString(), 9, QStringLiteral(" Line 1, column 1 \u00B7 UTF-8 byte offset 9.")},
    };
    for (const auto& row : cases) {
        // One kind of issue serves for all rows, since only its offset affects the place. The
        // offset is taken from the issue and the template is not parsed again: some rows contain
        // no braces and still get the sentence about an unmatched opening.
        EXPECT_EQ(recipeTemplateIssueGuidance(Parse::unmatchedOpeningDelimiter(row.byteOffset), row.text),
                  QStringLiteral("Opening {{ has no matching }}.") + row.location)
            << row.name;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
