/*
 * Takes a token from the fence, then changes one condition at a time and checks that publishing is
 * refused: other settings, the last flag set, a token of another fence, an invalidated token, and
 * a replaced project folder.
 */
#include "models/runtime/QuirnSetupSelectionFence.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(QuirnSetupSelectionFenceTest, PublishesOnlyWhileRevisionSettingsFolderAndWritesAllHold)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/project");
    ASSERT_TRUE(QDir().mkpath(path));
    const auto project = ImprovementProjectReference::capture(path);
    ASSERT_TRUE(project.has_value());

    ImprovementExecutionSettings selected{.backend = ImprovementExecutionSettings::Backend::Quirn,
                                          .executablePath = {},
                                          .cli = QStringLiteral("codex"),
                                          .model = QStringLiteral("gpt-5")};
    ImprovementExecutionSettings edited = selected;
    edited.model = QStringLiteral("gpt-5-mini");

    QuirnSetupSelectionFence fence;
    const Uuid token = fence.capture();
    // Capturing again does not renew the token; it stays equal until invalidate() is called, so
    // repeated captures don't cancel each other.
    EXPECT_EQ(fence.capture(), token);
    EXPECT_TRUE(fence.canPublish(token, selected, selected, *project, false));
    EXPECT_FALSE(fence.canPublish(token, selected, edited, *project, false));
    EXPECT_FALSE(fence.canPublish(token, selected, selected, *project, true));
    EXPECT_FALSE(fence.canPublish(QuirnSetupSelectionFence().capture(), selected, selected, *project, false));

    fence.invalidate();
    EXPECT_NE(fence.capture(), token);
    EXPECT_FALSE(fence.canPublish(token, selected, selected, *project, false));

    // The folder moved away and another took its name.
    const Uuid fresh = fence.capture();
    // The token here is current and the path text is the same as before, so the refusal can only
    // come from the project reference telling the new folder from the captured one.
    ASSERT_TRUE(QDir().rename(path, path + QStringLiteral("-moved")));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(fence.canPublish(fresh, selected, selected, *project, false));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
