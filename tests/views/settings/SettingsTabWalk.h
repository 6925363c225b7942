#pragma once

#include "components/TabWalk.h"
#include "support/EventLoop.h"
#include "views/settings/SettingsSidebarRow.h"
#include "views/settings/SettingsView.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace scrivlet::test {

// Tab round the Settings window `view` fills, as walkTabOrder does, from the
// first row of the sidebar, which is read whole before the section beside it.
inline std::vector<TabStop> walkSettingsWindow(SettingsView& view, const QString& name)
{
    QWidget& window = *view.window();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(runEventLoopUntil([&window] { return window.isActiveWindow(); }));
    SettingsSidebarRow* first = view.sidebarRow(*std::begin(PaletteSettingsSections::all));
    return walkTabOrder(window, *first, name, {first->parentWidget()});
}

} // namespace scrivlet::test
