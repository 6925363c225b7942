/*
 * Checks how the kind of X11 input source is turned into what the launcher acts on, and that an
 * offscreen run, which has no X11 keyboard, yields Unknown.
 */
#include "platform/PromptLauncherWindowController.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Type = PromptLauncherWindowController::InputSourceType;
using Source = PromptLauncherController::InputSource;

TEST(PromptLauncherWindowControllerTest, OnlyAPlainLayoutTakesSlotKeysAndComposingSourcesAreNamed)
{
    const struct {
        std::optional<Type> type;
        Source expected;
    } cases[] = {
        {Type::KeyboardLayout, Source::KeyboardLayout},
        {Type::InputMode, Source::Composing},
        {Type::InputMethodWithoutModes, Source::Composing},
        {Type::InputMethodModeEnabled, Source::Composing},
        {Type::Other, Source::Unknown},
        {std::nullopt, Source::Unknown},
    };
    // An input method without modes counts as composing just as an enabled mode does, while an
    // absent type and Other both end as Unknown, not as a plain layout.
    for (const auto& entry : cases) {
        EXPECT_EQ(PromptLauncherWindowController::classifyInputSource(entry.type), entry.expected);
    }
}

TEST(PromptLauncherWindowControllerTest, WithoutAnX11KeyboardTheSourceIsUnknown)
{
    // The tests run on the offscreen platform.
    EXPECT_EQ(PromptLauncherWindowController::currentInputSource(), Source::Unknown);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
