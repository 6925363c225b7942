/*
 * Gives each workspace screen its raw value, label and symbol name, and groups the screens into
 * titled sections. The raw value is the form that can be read back: workspaceScreenFromRawValue()
 * searches with rawValue() itself, so the two directions cannot drift apart. Labels can be
 * reworded without affecting that lookup.
 */
#include "models/workspace/WorkspaceScreens.h"

namespace scrivlet {

QString rawValue(WorkspaceScreen screen)
{
    switch (screen) {
    case WorkspaceScreen::Run: return QStringLiteral("run");
    case WorkspaceScreen::Compare: return QStringLiteral("compare");
    case WorkspaceScreen::Tests: return QStringLiteral("tests");
    case WorkspaceScreen::Insights: return QStringLiteral("insights");
    case WorkspaceScreen::Defaults: return QStringLiteral("defaults");
    case WorkspaceScreen::Workshop: return QStringLiteral("workshop");
    case WorkspaceScreen::Recipes: return QStringLiteral("recipes");
    case WorkspaceScreen::Providers: return QStringLiteral("providers");
    }
    return {};
}

std::optional<WorkspaceScreen> workspaceScreenFromRawValue(QStringView text)
{
    // The match is exact and case-sensitive: "tests" gives Tests, while "Tests" or the label
    // "Split Tests" gives none. A screen absent from kAllWorkspaceScreens is not found, even if
    // rawValue() names it.
    for (const WorkspaceScreen screen : kAllWorkspaceScreens) {
        if (text == rawValue(screen)) {
            return screen;
        }
    }
    return std::nullopt;
}

QString label(WorkspaceScreen screen)
{
    switch (screen) {
    case WorkspaceScreen::Run: return QStringLiteral("Run");
    case WorkspaceScreen::Compare: return QStringLiteral("Compare");
    case WorkspaceScreen::Tests: return QStringLiteral("Split Tests");
    case WorkspaceScreen::Insights: return QStringLiteral("Insights");
    case WorkspaceScreen::Defaults: return QStringLiteral("Task Defaults");
    case WorkspaceScreen::Workshop: return QStringLiteral("Prompt Workshop");
    case WorkspaceScreen::Recipes: return QStringLiteral("Recipes");
    case WorkspaceScreen::Providers: return QStringLiteral("Providers");
    }
    return {};
}

QString symbolName(WorkspaceScreen screen)
{
    switch (screen) {
    case WorkspaceScreen::Run: return QStringLiteral("bolt");
    case WorkspaceScreen::Compare: return QStringLiteral("rectangle.split.2x1");
    case WorkspaceScreen::Tests: return QStringLiteral("arrow.triangle.branch");
    case WorkspaceScreen::Insights: return QStringLiteral("chart.bar");
    case WorkspaceScreen::Defaults: return QStringLiteral("slider.horizontal.3");
    case WorkspaceScreen::Workshop: return QStringLiteral("wand.and.stars");
    case WorkspaceScreen::Recipes: return QStringLiteral("doc.text");
    case WorkspaceScreen::Providers: return QStringLiteral("terminal");
    }
    return {};
}

const QList<WorkspaceScreenSection>& workspaceScreenSections()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Sections and screens keep the order written here. A new screen has to be added by
    // hand, as no switch covers this list.
    static const QList<WorkspaceScreenSection> sections{
        {QStringLiteral("Run"), {WorkspaceScreen::Run, WorkspaceScreen::Compare, WorkspaceScreen::Tests}},
        {QStringLiteral("Learn"), {WorkspaceScreen::Insights, WorkspaceScreen::Defaults}},
        {QStringLiteral("Craft"), {WorkspaceScreen::Workshop, WorkspaceScreen::Recipes}},
        {QStringLiteral("Setup"), {WorkspaceScreen::Providers}},
    };
    return sections;
}

} // namespace scrivlet
