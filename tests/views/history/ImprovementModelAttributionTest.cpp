/*
 * Tests the block that attributes an improvement run to its models: the order and selectability of
 * its rows, their colours, and a render of several metadata combinations. Each test builds fresh
 * views inside a kit window, and nativeRun supplies the record that fills all four rows, so the
 * tests share data but no state. Geometry and the shortened project text are read only after
 * renderWidget has laid the window out.
 */
#include "views/history/ImprovementModelAttribution.h"

#include "components/KitTesting.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

ImprovementExecutionMetadata nativeRun()
{
    // The markup in the reported model gives the plain-text checks something to catch: a label
    // that interpreted it would drop the tags. The long path serves the narrow layout in the same
    // way, being too wide for a window of 260 pixels.
    return {.requestedModel = QStringLiteral("gpt-5"),
            .reportedModel = QStringLiteral("<b>gpt-5.1</b>"),
            .executionMode = QStringLiteral("native"),
            .projectDirectory = QStringLiteral("/home/ada/projects/a-rather-long-folder-name/with/many/levels/deep"),
            .warningCodes = QStringList{QStringLiteral("native_tool_errors")}};
}

TEST(ImprovementModelAttributionTest, RowsArePlainSelectableTextInOrder)
{
    test::KitWindow window(Appearance::Light);
    auto* view = window.add(new ImprovementModelAttribution(nativeRun()));
    test::renderWidget(window.window(), QSize(260, 160));

    const QList<QLabel*> rows{view->modelLabel(), view->warningLabel(), view->projectLabel(),
                              view->nativeEffectsLabel()};
    // Starts below zero so that a first row at y 0 still counts as lower; the strict comparison
    // then also rejects two rows at the same height.
    int previousTop = -1;
    for (QLabel* row : rows) {
        ASSERT_TRUE(row);
        EXPECT_EQ(row->textFormat(), Qt::PlainText);
        EXPECT_TRUE(row->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_GT(row->y(), previousTop);
        previousTop = row->y();
    }
    EXPECT_EQ(view->modelLabel()->accessibleName(),
              QStringLiteral("Requested model gpt-5. Reported model <b>gpt-5.1</b>."));
    // A narrow block keeps the project on one line, cut in the middle, with the whole path as its tooltip.
    const QString shown = view->projectLabel()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Project: "))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("deep"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(view->projectLabel()->toolTip(), *nativeRun().projectDirectory);
}

TEST(ImprovementModelAttributionTest, WarningIsOrangeAndTheRestSecondary)
{
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance);
        auto* view = window.add(new ImprovementModelAttribution(nativeRun()));
        test::renderWidget(window.window());
        const QColor secondary = ScrivletTheme::Colors::textSecondary.resolve(appearance);
        EXPECT_EQ(view->modelLabel()->palette().color(QPalette::WindowText), secondary);
        EXPECT_EQ(view->nativeEffectsLabel()->palette().color(QPalette::WindowText), secondary);
        const QColor warning = view->warningLabel()->palette().color(QPalette::WindowText);
        // Compares channels rather than one exact colour: red must exceed blue by more than 100,
        // which a neutral grey, with its equal channels, cannot do in either appearance.
        EXPECT_GT(warning.red(), warning.blue() + 100) << test::describe(warning).toStdString();
    }
}

TEST(ImprovementModelAttributionTest, Renders)
{
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance);
        window.add(new ImprovementModelAttribution({}));
        window.add(new ImprovementModelAttribution(
            {.reportedModel = QStringLiteral("claude-sonnet-4"),
             .warningCodes = QStringList{QStringLiteral("slow_start")},
             .modelSelection = ImprovementModelSelection::nativeDefault()}));
        window.add(new ImprovementModelAttribution(nativeRun()));
        const QImage image = window.render(QStringLiteral("model-attribution"), appearance, QSize(420, 220));
        EXPECT_FALSE(image.isNull());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
