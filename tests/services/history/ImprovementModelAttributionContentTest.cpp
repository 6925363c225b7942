/*
 * Checks how the metadata of an improvement run becomes the texts and flags shown beside its
 * result. The tests are tables: a row is turned into metadata, passed to
 * ImprovementModelAttributionContent::of(), and compared with the expected model line, warning or
 * native rows. Nothing is shared between rows and nothing has to be called beforehand, so a new
 * case is just another row.
 */
#include "services/history/ImprovementModelAttributionContent.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Expected when the tool-error code is among the warnings; it takes the place of the general text
// below and is not added to it.
const QString kToolErrors = QStringLiteral(
    "Native completion reported recoverable tool or item errors. Review the response and project.");
const QString kWarnings = QStringLiteral("Quirn returned warnings. Review the response and project.");

TEST(ImprovementModelAttributionContentTest, ModelLine)
{
    // The selection decides the requested name first: a native default shows "Native default" even
    // with "gpt-5" requested. An explicit selection shows the requested model, so
    // "claude-sonnet-4" appears as "sonnet", and "opus" without a requested model appears as
    // "Unknown" because the identifier is no fallback. "Unknown" stands for an absent name; a name
    // that is present but empty prints as nothing.
    const struct {
        const char* name;
        ImprovementExecutionMetadata metadata;
        QString line;
        QString accessibility;
    } cases[] = {
        {"nothing set", {}, QStringLiteral("Requested: Unknown \u00B7 Reported: Unknown (not reported)"),
         QStringLiteral("Requested model Unknown. Reported model unknown, not reported.")},
        {"native default with a reported model",
         {.requestedModel = QStringLiteral("gpt-5"), .reportedModel = QStringLiteral("gpt-5.1"),
          .modelSelection = ImprovementModelSelection::nativeDefault()},
         QStringLiteral("Requested: Native default \u00B7 Reported: gpt-5.1"),
         QStringLiteral("Requested model Native default. Reported model gpt-5.1.")},
        {"explicit selection shows the requested model, not its identifier",
         {.requestedModel = QStringLiteral("sonnet"),
          .modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("claude-sonnet-4"))},
         QStringLiteral("Requested: sonnet \u00B7 Reported: Unknown (not reported)"),
         QStringLiteral("Requested model sonnet. Reported model unknown, not reported.")},
        {"explicit selection without a requested model",
         {.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("opus"))},
         QStringLiteral("Requested: Unknown \u00B7 Reported: Unknown (not reported)"),
         QStringLiteral("Requested model Unknown. Reported model unknown, not reported.")},
        {"empty names are shown as they are",
         {.requestedModel = QString(), .reportedModel = QString()},
         QStringLiteral("Requested:  \u00B7 Reported: "),
         QStringLiteral("Requested model . Reported model .")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = ImprovementModelAttributionContent::of(c.metadata);
        EXPECT_EQ(content.modelLine, c.line);
        // The spoken form is compared separately because it is worded as sentences and has no dot
        // between its parts.
        EXPECT_EQ(content.modelLineAccessibility, c.accessibility);
        // The rows set no warning codes, execution mode or folder, so whichever model names are
        // given, these parts must stay off.
        EXPECT_FALSE(content.warning);
        EXPECT_FALSE(content.projectDirectory);
        EXPECT_FALSE(content.showsNativeEffects);
    }
}

TEST(ImprovementModelAttributionContentTest, WarningRow)
{
    // An absent list and an empty one both give no warning. The tool-error code is placed second
    // in its row to show that the whole list is searched, and the "_x" row shows that a code must
    // be equal, not merely contain the text.
    const struct {
        const char* name;
        std::optional<QStringList> codes;
        std::optional<QString> warning;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty list", QStringList{}, std::nullopt},
        {"other codes", QStringList{QStringLiteral("slow_start")}, kWarnings},
        {"tool errors among others",
         QStringList{QStringLiteral("slow_start"), QStringLiteral("native_tool_errors")}, kToolErrors},
        {"a code that only contains the tool-error code", QStringList{QStringLiteral("native_tool_errors_x")},
         kWarnings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the codes are named in the initializer; the other members keep their defaults, so
        // the warning depends on the codes alone.
        EXPECT_EQ(ImprovementModelAttributionContent::of({.warningCodes = c.codes}).warning, c.warning);
    }
}

TEST(ImprovementModelAttributionContentTest, NativeRowsOnlyForANativeRun)
{
    const QString folder = QStringLiteral("/home/ada/projects/scrivlet");
    const struct {
        const char* name;
        std::optional<QString> mode;
        std::optional<QString> directory;
        // The folder expected in the result, as opposed to the one given above. They differ when
        // the mode is not exactly "native": the given folder is then withheld.
        std::optional<QString> project;
        // Depends on the mode alone, so a native run without a folder still shows its effects.
        bool effects;
    } cases[] = {
        {"native with a folder", QStringLiteral("native"), folder, folder, true},
        {"native without a folder", QStringLiteral("native"), std::nullopt, std::nullopt, true},
        {"another mode hides both", QStringLiteral("text"), folder, std::nullopt, false},
        {"mode is matched exactly", QStringLiteral("Native"), folder, std::nullopt, false},
        {"no mode", std::nullopt, folder, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode and the folder go in together, since the folder's visibility can be judged only
        // against the mode.
        const auto content =
            ImprovementModelAttributionContent::of({.executionMode = c.mode, .projectDirectory = c.directory});
        EXPECT_EQ(content.projectDirectory, c.project);
        EXPECT_EQ(content.showsNativeEffects, c.effects);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
