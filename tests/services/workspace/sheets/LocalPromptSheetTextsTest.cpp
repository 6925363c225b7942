/*
 * These tests pin the exact English wording that the LocalPromptSheetTexts functions return for
 * advisories, the latest revision, the save gate, byte counters and storage or save issues. Each
 * test passes small hand-built values straight to those functions and compares the result with a
 * literal, so a changed word, separator or plural form fails here. Tests that need a stored
 * revision build one through a shared helper, and no state carries over from one test to another.
 */
#include "services/workspace/sheets/LocalPromptSheetTexts.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Texts = LocalPromptSheetTexts;
using Advisories = LocalPromptAdvisories;

// Builds a matching recipe and revision in memory. The revision takes recipe.id so the two belong
// together, and only its number varies between callers. Both create results are dereferenced
// unchecked, so the fixed arguments must stay ones that create accepts.
RecipeStoreSnapshot latestRevision(std::int64_t number)
{
    const Date now(800'000'000.0);
    const Recipe recipe = *Recipe::create(Uuid::generate(), QStringLiteral("Review"), false, now, now);
    return {recipe, *RecipeRevision::create(Uuid::generate(), recipe.id, number, QStringLiteral("Text"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, now)};
}

TEST(LocalPromptSheetTexts, WarningsAndTheirLocationsReadAsTheUserSeesThem)
{
    EXPECT_EQ(Texts::warningGuidance({Advisories::Kind::PlaceholderChanged,
                                      Advisories::Placeholder{QStringLiteral("topic"), 2, 1}, {}}),
              QStringLiteral("Placeholder-looking token {{topic}}: 2 in source, 1 in candidate."));
    EXPECT_EQ(Texts::warningGuidance({Advisories::Kind::UnbalancedFence, std::nullopt, {}}),
              QStringLiteral("A code fence may be unbalanced."));
    // The initializer order is side, byte offset, byte length, line. The label prints a half-open
    // range, so offset 10 with length 5 ends at 10 + 5 = 15, which is excluded.
    EXPECT_EQ(Texts::locationLabel({Advisories::Side::Candidate, 10, 5, 3}),
              QStringLiteral("Candidate \u00B7 line 3 \u00B7 UTF-8 bytes 10..<15"));
    // A zero length still yields a range, 0..<0, rather than dropping the byte part.
    EXPECT_EQ(Texts::locationLabel({Advisories::Side::Source, 0, 0, 1}),
              QStringLiteral("Source \u00B7 line 1 \u00B7 UTF-8 bytes 0..<0"));
    EXPECT_EQ(Texts::advisoryTitle(0), QStringLiteral("Advisory checks \u00B7 0 warnings"));
    // Only a count of one takes the singular; zero is plural like 100.
    EXPECT_EQ(Texts::advisoryTitle(1), QStringLiteral("Advisory checks \u00B7 1 warning"));
    EXPECT_EQ(Texts::advisoryTitle(100), QStringLiteral("Advisory checks \u00B7 100 warnings"));
    // Input indexes are zero-based and unordered: {4, 0} is sorted and shifted by one to read 1,
    // 5.
    EXPECT_EQ(Texts::highlightHint({4, 0}), QStringLiteral("Highlighted lines: 1, 5."));
    EXPECT_EQ(Texts::highlightHint({}), QStringLiteral("No highlighted lines."));
}

TEST(LocalPromptSheetTexts, TheLatestSectionFollowsTheReadAndTheBase)
{
    const RecipeStoreSnapshot latest = latestRevision(4);
    EXPECT_EQ(Texts::latestSection(std::nullopt, std::nullopt),
              std::optional(QStringLiteral("Refresh Latest to capture an append base. Save as New Prompt remains "
                                           "available.")));
    // With a base already held and no latest read, there is no section at all, which differs from
    // an empty string.
    EXPECT_EQ(Texts::latestSection(std::nullopt, Uuid::generate()), std::nullopt);
    EXPECT_EQ(Texts::latestSection(latest, Uuid::generate()),
              std::optional(QStringLiteral("Inspected latest: revision 4. Refresh and confirm before using it as the "
                                           "append base.")));
    // Confirmation depends on the base id equalling the id of the latest revision; the random id
    // above leaves the same snapshot merely inspected.
    EXPECT_EQ(Texts::latestSection(latest, latest.revision.id),
              std::optional(QStringLiteral("Confirmed append base: revision 4.")));
}

TEST(LocalPromptSheetTexts, TheSaveGateAndCounters)
{
    const RecipeStoreSnapshot source = latestRevision(1);
    LocalPromptDraft draft = *LocalPromptDraft::create(source.revision, QStringLiteral("Review"), Uuid::generate(),
                                                       Date(800'000'000.0));
    // This is the one enabled combination; each of the next three checks changes a single argument
    // and must disable saving.
    EXPECT_FALSE(Texts::saveDisabled(false, true, draft));
    EXPECT_TRUE(Texts::saveDisabled(true, true, draft));
    EXPECT_TRUE(Texts::saveDisabled(false, false, draft));
    EXPECT_TRUE(Texts::saveDisabled(false, true, std::nullopt));
    // A fatal assertion, because the next check means nothing unless the draft really took the
    // blank text.
    ASSERT_EQ(draft.edit(QStringLiteral(" \r\n\t ")), true);
    EXPECT_TRUE(Texts::saveDisabled(false, true, draft));  // white space only

    // The counter measures encoded bytes, not characters: this single letter takes two bytes in
    // UTF-8.
    EXPECT_EQ(Texts::byteCounter(QStringLiteral("\u00E9"), LocalPromptDraft::kCandidateBytes),
              QStringLiteral("2 / 262144 UTF-8 bytes"));
    EXPECT_EQ(Texts::byteCounter(QStringLiteral("abc"), std::nullopt), QStringLiteral("3 UTF-8 bytes"));
}

TEST(LocalPromptSheetTexts, StorageAndSaveIssuesHaveTheirSentences)
{
    using Reason = StorageIssue::Reason;
    using Operation = StorageIssue::Operation;
    EXPECT_EQ(Texts::storageGuidance({Operation::Reset, Reason::ConfirmationRequired}),
              QStringLiteral("Confirm the requested draft action. Replacing an existing recovery backup requires "
                             "separate confirmation."));
    const StorageIssue failedWrite{Operation::Write, Reason::WriteFailed};
    // For a failed write the sentence comes from the issue itself, unlike the reset confirmation
    // above, which has sheet-specific wording.
    EXPECT_EQ(Texts::storageGuidance(failedWrite), failedWrite.guidance());
    EXPECT_EQ(Texts::saveIssueGuidance(RecipeStoreIssue::latestRevisionConflict()),
              QStringLiteral("The latest source revision changed. Inspect it, then explicitly refresh and confirm the "
                             "append base, or Save as New Prompt."));
    EXPECT_EQ(Texts::inputGuidance(LocalPromptDraftIssue::TextTooLarge),
              QStringLiteral("Candidate exceeds 262144 UTF-8 bytes. The insertion was rejected; accepted text and "
                             "selection were kept."));

    // Memory-only mode takes precedence over the failed state; the same failure in persistent
    // mode, checked last, reports the storage failure instead.
    EXPECT_EQ(Texts::draftStorageStatus(StorageHealth(StorageHealth::Mode::MemoryOnly,
                                                      StorageHealth::State::failed(failedWrite))),
              QStringLiteral("Local draft \u00B7 kept for this session only"));
    EXPECT_EQ(Texts::draftStorageStatus(StorageHealth(StorageHealth::Mode::Persistent, StorageHealth::State::saving())),
              QStringLiteral("Saving local draft checkpoint\u2026"));
    EXPECT_EQ(Texts::draftStorageStatus(
                  StorageHealth(StorageHealth::Mode::Persistent, StorageHealth::State::failed(failedWrite))),
              QStringLiteral("Local draft storage failed \u00B7 in-memory edits remain available for Copy"));
}

}  // namespace SCRIVLET_FILE_LOCAL
}  // namespace
} // namespace scrivlet
