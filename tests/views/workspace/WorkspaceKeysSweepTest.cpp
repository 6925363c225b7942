// Every button of every Workspace screen, pressed by Space, by a click and by
// a screen reader, through the running event loop as the desktop delivers
// them: once the action has settled, the keys are on the button while it
// remains, else where their next press changes no text and no saved data, and
// they are in view.
#include "views/workspace/WorkspaceFocusFixture.h"

#include "views/KeysSweep.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;
using test::MenusClose;
using test::ShownTexts;
using test::shownWindows;
using test::wholeInView;

enum class Press { Space, Click, ScreenReader };

TEST_F(WorkspaceClosingFocusTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    install({u"claude"_s, u"codex"_s});
    int libraries = 0;
    std::optional<RecipeStoreSnapshot> review;
    const QString coached = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const struct {
        const char* name;
        std::function<void()> prepare;
        // Its rows start from a library of their own: a press may save to it (a favourite, a slot).
        bool savesToTheLibrary = false;
    } scenes[] = {
        {"Run", [] {}},
        {"Run with an output", [&] { runWithOutput(); }},
        {"Compare answered",
         [&] {
             auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
             compare.runAllButton()->click();
             settleAll();
             complete(u"claude"_s, u"Read the config once."_s);
             complete(u"codex"_s, u"Read it twice."_s);
             settleAll();
         }},
        {"Split Tests", [&] { screen<SplitTestsScreenView>(WorkspaceScreen::Tests); }},
        {"Insights", [&] { state->setScreen(WorkspaceScreen::Insights); }},
        {"Defaults", [&] { state->setScreen(WorkspaceScreen::Defaults); }},
        {"Workshop coached",
         [&] {
             state->goToWorkshop();
             settleAll();
             state->workshop().requestCoach(true);
             complete(u"claude"_s, coached);
         }},
        {"Recipes with a prompt chosen", [&] { recipesWith(*review); }, true},
        {"Providers", [&] { state->setScreen(WorkspaceScreen::Providers); }},
    };
    // What a press of a button does other than act where it stands, and so where the keys go.
    enum class Opens { Nothing, PopUp, Screen };
    const auto opens = [](const QAbstractButton& button) {
        if (qobject_cast<const ProviderPickerButton*>(&button)) {
            return Opens::PopUp;
        }
        // Buttons that take the user to another screen, which opens on its field to type in.
        static const QStringList toScreens = {u"Compare"_s, u"Would another CLI do better? \u2192"_s,
                                              u"Refine in Workshop"_s, u"Open in Run"_s, u"Send to Compare"_s};
        const auto* styled = qobject_cast<const StyledButton*>(&button);
        return styled && toScreens.contains(styled->accessibleName().isEmpty() ? styled->title()
                                                                                : styled->accessibleName())
                   ? Opens::Screen
                   : Opens::Nothing;
    };
    const auto buttons = [this] {
        QList<QAbstractButton*> found;
        for (auto* button : driver->screen()->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->isEnabled() && button->focusPolicy() != Qt::NoFocus) {
                found << button;
            }
        }
        return found;
    };
    const auto fresh = [&](const auto& scene) {
        driver.reset();
        if (!review || scene.savesToTheLibrary) {
            openLibrary(u"recipes-"_s + QString::number(++libraries) + u".sqlite"_s);
            review = saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
        }
        started.clear();
        show(open());
        scene.prepare();
        settleAll();
    };
    for (const auto& scene : scenes) {
        fresh(scene);
        // A button is known again by its name and how many of that name come before it.
        const auto named = [&] {
            QList<std::pair<QString, QAbstractButton*>> found;
            QHash<QString, int> seen;
            for (QAbstractButton* button : buttons()) {
                const QString name = QString::fromStdString(describe(button));
                found.append({name + u" #"_s + QString::number(++seen[name]), button});
            }
            return found;
        };
        QStringList names;
        for (const auto& entry : named()) {
            names << entry.first;
        }
        for (qsizetype index = 0; index < names.size(); ++index) {
            for (const Press press : {Press::Space, Press::Click, Press::ScreenReader}) {
                const char* how = press == Press::Space ? "Space" : press == Press::Click ? "a click" : "a screen reader's press";
                SCOPED_TRACE(std::string(scene.name) + ": " + names.at(index).toStdString() + " by " + how);
                fresh(scene);
                QPointer<QAbstractButton> button;
                const auto shown = named();
                for (const auto& entry : shown) {
                    if (entry.first == names.at(index)) {
                        button = entry.second;
                    }
                }
                // A row before may have renamed it (Favorite, which the library keeps): the same place.
                if (!button && shown.size() == names.size()) {
                    button = shown.at(index).second;
                }
                ASSERT_TRUE(button) << "not shown again";
                QWidget* window = button->window();
                const Opens what = opens(*button);
                // Tab, or a screen reader's focus action, brings the keys to it; a pointer finds it in view.
                if (press == Press::ScreenReader) {
                    screenReader(*button, QAccessibleActionInterface::setFocusAction());
                } else if (press == Press::Space) {
                    button->setFocus(Qt::TabFocusReason);
                } else {
                    for (QWidget* parent = button->parentWidget(); parent; parent = parent->parentWidget()) {
                        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
                            area->ensureWidgetVisible(button, 0, 0);
                        }
                    }
                }
                WorkspaceWindowDriver::settle();
                const QList<QWidget*> windowsBefore = shownWindows();
                const QPointer<QWidget> before = QApplication::focusWidget();
                MenusClose menus;
                switch (press) {
                case Press::Space:
                    Desktop::key(Qt::Key_Space);
                    break;
                case Press::Click:
                    Desktop::click(*button);
                    break;
                case Press::ScreenReader:
                    Desktop::screenReaderPress(*button);
                    break;
                }
                QWidget* focused = keysHolder();
                const bool opened = menus.opened || what == Opens::PopUp || QApplication::activeModalWidget()
                    || shownWindows() != windowsBefore || (focused && focused->window() != window);
                if (opened) {
                    // It opened a menu, a pop-up, a sheet or a question: closed, the keys come back to it.
                    if (!menus.opened) {
                        Desktop::key(Qt::Key_Escape);
                    }
                    for (int round = 0; round < 3 && shownWindows() != windowsBefore; ++round) {
                        Desktop::key(Qt::Key_Escape);
                    }
                    driver->activate();
                    focused = keysHolder();
                    if (button && button->isVisible() && (press != Press::Click || focused != before.data())) {
                        EXPECT_EQ(focused, button.data()) << "closed, the keys go to " << describe(focused);
                    }
                } else if (what == Opens::Screen) {
                    // The screen it goes to opens as any screen chosen does.
                    EXPECT_TRUE(focused && driver->screen() && driver->screen()->isAncestorOf(focused)
                                && window->isAncestorOf(driver->screen()) && !button)
                        << "the keys go to " << describe(focused);
                } else if (button && button->isVisible() && button->isEnabled()) {
                    if (press == Press::Click) {
                        EXPECT_TRUE(focused == button.data() || focused == before.data())
                            << "the keys go to " << describe(focused);
                    } else {
                        EXPECT_EQ(focused, button.data()) << "the keys go to " << describe(focused);
                    }
                } else {
                    ASSERT_NE(focused, nullptr) << "the keys go nowhere";
                    EXPECT_TRUE(focused == before.data() || keysMayRestOn(*focused))
                        << "the keys go to " << describe(focused);
                    EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view";
                    if (focused != before.data()) {
                        // Where the program put them, one more Space and Return change no text.
                        const QString prompt = state->prompt();
                        const ShownTexts texts(*window);
                        QTest::keyClick(focused, Qt::Key_Space);
                        if (QApplication::focusWidget() == focused) {
                            QTest::keyClick(focused, Qt::Key_Return);
                        }
                        EXPECT_EQ(state->prompt(), prompt) << "the next keys on " << describe(focused)
                                                           << " changed the revision";
                        EXPECT_EQ(texts.changedNow(), QString())
                            << "the next keys on " << describe(focused) << " changed a text";
                    }
                    continue;
                }
                if (focused) {
                    EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view";
                }
            }
        }
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
