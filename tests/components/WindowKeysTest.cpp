#include "components/WindowKeys.h"

#include "components/PlainMessageBox.h"
#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Target = WindowKeys::Target;
using Holder = InputFocusOperations::Holder;

TEST(WindowKeys, TheKeysGoBackOnlyWhereTheyWentNowhere)
{
    struct Case {
        const char* what;
        WindowKeys::Closing closing;
        Target target;
    };
    const Case cases[] = {
        {"a sheet closes: back to its window",
         {.hadKeys = true, .originShown = true, .ownerShown = true}, Target::origin},
        {"opened while another window of ours had the keys: back to that one",
         {.hadKeys = true, .originShown = true, .ownerShown = false}, Target::origin},
        {"the window it came from is gone: to the window it belongs to",
         {.hadKeys = true, .originShown = false, .ownerShown = true}, Target::owner},
        {"the palette, opened over another application",
         {.hadKeys = true, .foreignOrigin = true}, Target::foreignOrigin},
        {"opened over another application: back to it before the window it belongs to",
         {.hadKeys = true, .ownerShown = true, .foreignOrigin = true}, Target::foreignOrigin},
        {"it never had the keys", {.hadKeys = false, .originShown = true, .ownerShown = true}, Target::none},
        {"a click or the window manager took them elsewhere",
         {.hadKeys = true, .keysElsewhere = true, .originShown = true, .ownerShown = true}, Target::none},
        {"nowhere to go", {.hadKeys = true}, Target::none},
        {"a window hidden by its key, where it came from is gone: to the last other window of ours",
         {.hadKeys = true, .otherShown = true}, Target::other},
        {"opened over another application: back to it before any other window of ours",
         {.hadKeys = true, .foreignOrigin = true, .otherShown = true}, Target::foreignOrigin},
        {"where the keys came from beats the last window",
         {.hadKeys = true, .originShown = true, .otherShown = true}, Target::origin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowKeys::target(c.closing), c.target);
    }
}

// Windows of ours over a desktop that reports `holder` and records what was given.
class WindowKeysTest : public ::testing::Test {
protected:
    WindowKeysTest()
        : keys(InputFocusOperations{
              .holder = [this] { return std::optional<Holder>(holder); },
              .giveToOwn = [this](QWindow& window) { givenToOwn.push_back(&window); },
              .giveBack =
                  [this](const Holder& back) {
                      givenBack.push_back(back);
                      return backThere;
                  },
          })
    {
        owner.setWindowTitle(QStringLiteral("owner"));
        owner.resize(400, 300);
        owner.show();
        activate(owner);
    }

    static void activate(QWidget& window)
    {
        window.activateWindow();
        ASSERT_TRUE(test::runEventLoopUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    }

    // Another application takes the keys from `owner`, which stays shown: the
    // toolkit is left with no window of ours that has them, as after the
    // desktop's deactivation, and the X server names that application's window.
    void anotherApplicationTakesTheKeys(Holder other)
    {
        auto* itsWindow = new QWindow();
        itsWindow->resize(100, 100);
        itsWindow->show();
        itsWindow->requestActivate();
        ASSERT_TRUE(test::runEventLoopUntil([&] { return QGuiApplication::focusWindow() == itsWindow; }));
        delete itsWindow;
        ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
        ASSERT_TRUE(owner.isVisible());
        holder = other;
    }

    // What an X server says once a window of ours closed without a window manager.
    Holder holder{Holder::Kind::nobody, 0};
    // Whether a window given the keys back still takes them.
    bool backThere = true;
    std::vector<QWindow*> givenToOwn;
    std::vector<Holder> givenBack;
    WindowKeys keys;
    QWidget owner;
};

TEST_F(WindowKeysTest, ASheetADialogOrThePaletteThatClosesGivesTheKeysBackToTheWindowItCameFrom)
{
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget& owner)> make;
        std::function<void(QWidget&)> close;
    };
    const auto hide = [](QWidget& window) { window.hide(); };
    const Case cases[] = {
        {"a sheet, closed by its state",
         [](QWidget& from) {
             auto* sheet = new QWidget(&from, Qt::Sheet | Qt::Dialog);
             sheet->setWindowModality(Qt::WindowModal);
             return sheet;
         },
         hide},
        {"a confirmation, answered",
         [](QWidget& from) -> QWidget* {
             return makePlainMessageBox(&from, QMessageBox::Warning, QStringLiteral("Clear?"), QString());
         },
         [](QWidget& box) { static_cast<QMessageBox&>(box).done(QMessageBox::Cancel); }},
        {"a dialog, closed", [](QWidget& from) { return new QWidget(&from, Qt::Dialog); },
         [](QWidget& dialog) { dialog.close(); }},
        // A panel of its own, as the palette is: it came from the window that had the keys.
        {"a floating panel without an owner",
         [](QWidget&) { return new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint); }, hide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        givenToOwn.clear();
        QWidget* window = c.make(owner);
        window->resize(200, 100);
        window->show();
        activate(*window);
        ASSERT_TRUE(givenToOwn.empty());

        c.close(*window);
        ASSERT_EQ(givenToOwn.size(), 1u);
        EXPECT_EQ(givenToOwn.front(), owner.windowHandle());
        EXPECT_TRUE(givenBack.empty());
        if (!window->parent()) {
            delete window;
        }
        activate(owner);
    }
}

// The palette opens and closes all day: its window is watched once, not once
// more for every opening.
TEST_F(WindowKeysTest, AWindowOpenedAgainAndAgainIsWatchedOnce)
{
    class PanelWindow : public QWidget {
    public:
        using QWidget::QWidget;
        int watchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
    };
    PanelWindow panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(200, 100);
    panel.show();
    panel.hide();
    const int watchers = panel.watchers();
    for (int opening = 0; opening < 5; ++opening) {
        panel.show();
        panel.hide();
    }
    EXPECT_EQ(panel.watchers(), watchers);
}

TEST_F(WindowKeysTest, TheKeysStayWhereAClickOrTheWindowManagerPutThem)
{
    auto* dialog = new QWidget(&owner, Qt::Dialog);
    dialog->show();
    activate(*dialog);
    holder = Holder{Holder::Kind::window, 0x1e00005};
    dialog->hide();
    EXPECT_TRUE(givenToOwn.empty());
    EXPECT_TRUE(givenBack.empty());
}

TEST_F(WindowKeysTest, AWindowThatNoLongerHasTheKeysGivesNothing)
{
    auto* dialog = new QWidget(&owner, Qt::Dialog);
    dialog->show();
    activate(*dialog);
    activate(owner);
    dialog->hide();
    EXPECT_TRUE(givenToOwn.empty());
}

// A click on a window held behind a sheet or a question: the toolkit asks for
// that window, and the keys would wait there, where no key acts, until the
// sheet is clicked. They go on to what is in front of it.
TEST_F(WindowKeysTest, AWindowHeldBehindASheetOrAQuestionHandsTheKeysToIt)
{
    const struct {
        const char* what;
        // Opens what stands in front of `owner`; returns the window that should get the keys, or none.
        std::function<QWidget*(QWidget& owner)> open;
    } cases[] = {
        {"a sheet",
         [](QWidget& from) {
             auto* sheet = new QWidget(&from, Qt::Sheet | Qt::Dialog);
             sheet->setWindowModality(Qt::WindowModal);
             sheet->resize(200, 100);
             sheet->show();
             return sheet;
         }},
        {"a question asked from a sheet",
         [](QWidget& from) -> QWidget* {
             auto* sheet = new QWidget(&from, Qt::Sheet | Qt::Dialog);
             sheet->setWindowModality(Qt::WindowModal);
             sheet->resize(200, 100);
             sheet->show();
             QMessageBox* box =
                 makePlainMessageBox(sheet, QMessageBox::Warning, QStringLiteral("Replace?"), QString());
             box->open();
             return box;
         }},
        {"a question over the whole application",
         [](QWidget& from) -> QWidget* {
             QMessageBox* box = makePlainMessageBox(&from, QMessageBox::Warning, QStringLiteral("Quit?"), QString());
             box->setWindowModality(Qt::ApplicationModal);
             box->show();
             return box;
         }},
        {"a dialog that holds nothing back",
         [](QWidget& from) -> QWidget* {
             auto* dialog = new QWidget(&from, Qt::Dialog);
             dialog->resize(200, 100);
             dialog->show();
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* front = c.open(owner);
        if (front) {
            activate(*front);
        }
        givenToOwn.clear();

        activate(owner);
        if (front) {
            ASSERT_EQ(givenToOwn.size(), 1u);
            EXPECT_EQ(givenToOwn.front(), front->windowHandle());
        } else {
            EXPECT_TRUE(givenToOwn.empty());
        }
        for (QWidget* child : owner.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            delete child;
        }
        test::drainPostedEvents();
    }
}

// The Workspace hidden by its key while the Compare window is still shown:
// the keys go to the Compare window, not to the desktop.
TEST_F(WindowKeysTest, AWindowHiddenWhereItCameFromIsGoneGivesTheKeysToTheLastWindowOfOursShown)
{
    const struct {
        const char* what;
        // Opens `opened` with the keys as it was, and leaves `owner` (the other window) shown.
        std::function<void(QWidget& opened)> open;
    } cases[] = {
        {"opened before the other window, then clicked",
         [this](QWidget& opened) {
             owner.hide();
             test::drainPostedEvents();
             opened.show();
             activate(opened);
             owner.show();
             activate(owner);
             activate(opened);
         }},
        {"opened from the palette, which closed since",
         [this](QWidget& opened) {
             QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
             panel.setAttribute(Qt::WA_ShowWithoutActivating);
             panel.resize(200, 100);
             panel.show();
             activate(panel);
             opened.show();
             activate(opened);
             panel.hide();
         }},
        // Without a window manager, from the tray's menu: the keys that
        // follow the pointer reached nobody (the panel takes none).
        {"opened while the keys reached nobody",
         [this](QWidget& opened) {
             anotherApplicationTakesTheKeys(Holder{});
             opened.show();
             activate(opened);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget workspace;
        workspace.resize(300, 200);
        c.open(workspace);
        ASSERT_TRUE(owner.isVisible());
        givenToOwn.clear();
        workspace.hide();
        ASSERT_EQ(givenToOwn.size(), 1u);
        EXPECT_EQ(givenToOwn.front(), owner.windowHandle());
        EXPECT_TRUE(givenBack.empty());
        activate(owner);
    }
}

// Settings, About or a question opened from the tray while another
// application had the keys: they go back there as it closes, never to the
// Workspace left behind under that application's window.
TEST_F(WindowKeysTest, AWindowOpenedOverAnotherApplicationGivesItsKeysBackThere)
{
    const Holder other{Holder::Kind::window, 0x1e00005};
    const struct {
        const char* what;
        std::function<QWidget*(QWidget& shown)> make;
        std::function<void(QWidget&)> close;
        bool backThere;
    } cases[] = {
        {"a window of its own", [](QWidget&) { return new QWidget(nullptr, Qt::Window); },
         [](QWidget& window) { window.hide(); }, true},
        {"a message box of its own",
         [](QWidget&) -> QWidget* {
             return makePlainMessageBox(nullptr, QMessageBox::NoIcon, QStringLiteral("About"), QString());
         },
         [](QWidget& box) { static_cast<QMessageBox&>(box).done(QMessageBox::Ok); }, true},
        {"a dialog on a window of ours that had lost the keys",
         [](QWidget& shown) { return new QWidget(&shown, Qt::Dialog); }, [](QWidget& dialog) { dialog.close(); },
         true},
        {"that application's window gone meanwhile: to a window of ours",
         [](QWidget&) { return new QWidget(nullptr, Qt::Window); }, [](QWidget& window) { window.hide(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        givenBack.clear();
        givenToOwn.clear();
        backThere = c.backThere;
        anotherApplicationTakesTheKeys(other);
        std::unique_ptr<QWidget> window(c.make(owner));
        window->resize(200, 100);
        window->show();
        activate(*window);
        // Without a window manager the X focus fell to the root window.
        holder = Holder{};
        c.close(*window);
        ASSERT_EQ(givenBack.size(), 1u);
        EXPECT_EQ(givenBack.front(), other);
        if (c.backThere) {
            EXPECT_TRUE(givenToOwn.empty());
        } else {
            ASSERT_EQ(givenToOwn.size(), 1u);
            EXPECT_EQ(givenToOwn.front(), owner.windowHandle());
        }
        window.reset();
        activate(owner);
    }
}

// The palette, opened over another application, opens the Workspace and
// goes; the Workspace hidden by its key gives the keys back to that
// application, not to the desktop nor to a window of ours left behind it.
TEST_F(WindowKeysTest, AWindowOpenedFromThePaletteGivesTheKeysBackWhereThePaletteCameFrom)
{
    const Holder other{Holder::Kind::window, 0x1e00005};
    anotherApplicationTakesTheKeys(other);
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(200, 100);
    panel.show();
    activate(panel);
    QWidget workspace;
    workspace.resize(300, 200);
    workspace.show();
    activate(workspace);
    panel.hide();
    ASSERT_TRUE(givenToOwn.empty());
    ASSERT_TRUE(givenBack.empty());

    // Without a window manager the X focus fell to the root window.
    holder = Holder{};
    workspace.hide();
    ASSERT_EQ(givenBack.size(), 1u);
    EXPECT_EQ(givenBack.front(), other);
    EXPECT_TRUE(givenToOwn.empty());
}

TEST_F(WindowKeysTest, ThePaletteOpenedOverAnotherApplicationGivesItsKeysBack)
{
    owner.hide();
    test::drainPostedEvents();
    const struct {
        const char* what;
        Holder before;
    } cases[] = {
        {"its window", {Holder::Kind::window, 0x1e00005}},
        {"the pointer's window, without a window manager", {Holder::Kind::pointerRoot, 0x1e00007}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        givenBack.clear();
        // Another application has the keys: none of our windows does.
        holder = c.before;
        QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        panel.resize(200, 100);
        panel.show();
        activate(panel);
        holder = Holder{};
        panel.hide();
        ASSERT_EQ(givenBack.size(), 1u);
        EXPECT_EQ(givenBack.front(), c.before);
        EXPECT_TRUE(givenToOwn.empty());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
