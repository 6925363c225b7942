#pragma once

// What the sweeps over every button share: where the keys are, whether what
// has them is seen, and whether a key changed any text the window shows.
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "views/DesktopEvents.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scrivlet::test {

// Names a widget for a failure message.
inline std::string describe(const QWidget* widget)
{
    if (!widget) {
        return "nothing";
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* button = qobject_cast<const StyledButton*>(widget)) {
        name += QStringLiteral(" \"") + button->title() + QStringLiteral("\"");
    } else if (!widget->objectName().isEmpty()) {
        name += QStringLiteral(" ") + widget->objectName();
    }
    return name.toStdString();
}

// What has the keys: in a question or sheet shown over the window if one is, else in the window.
inline QWidget* keysHolder()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isModal() && top->focusWidget()) {
            return top->focusWidget();
        }
    }
    return QApplication::focusWidget();
}

// True when all of `control` lies inside the view of every scroll area above it and inside its window.
inline bool wholeInView(const QWidget& control)
{
    QWidget* window = control.window();
    const QRect rect(control.mapTo(window, QPoint(0, 0)), control.size());
    for (QWidget* parent = control.parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        if (area && area->viewport()->isAncestorOf(&control)) {
            const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
            if (!view.contains(rect)) {
                return false;
            }
        }
    }
    return window->rect().contains(rect);
}

// The text of every field `window` shows now.
class ShownTexts {
public:
    explicit ShownTexts(const QWidget& window)
    {
        for (auto* field : window.findChildren<QLineEdit*>()) {
            fields_.append({field, field->text()});
        }
        for (auto* editor : window.findChildren<QPlainTextEdit*>()) {
            fields_.append({editor, editor->toPlainText()});
        }
    }

    // The field still shown whose text changed since; empty when none did.
    QString changedNow() const
    {
        for (const auto& [field, text] : fields_) {
            const auto* line = qobject_cast<QLineEdit*>(field.data());
            const auto* editor = qobject_cast<QPlainTextEdit*>(field.data());
            if ((line && line->text() != text) || (editor && editor->toPlainText() != text)) {
                return QString::fromStdString(describe(field));
            }
        }
        return {};
    }

private:
    QList<std::pair<QPointer<QWidget>, QString>> fields_;
};

// A menu that opens (a button's pop-up, which runs a loop of its own until
// it closes) closes again on the next turn, as a user's Escape closes it.
class MenusClose final : public QObject {
public:
    MenusClose() { qApp->installEventFilter(this); }
    ~MenusClose() override { qApp->removeEventFilter(this); }
    bool opened = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                opened = true;
                QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

// Every window shown now, pop-ups among them.
inline QList<QWidget*> shownWindows()
{
    QList<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            shown << top;
        }
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

// ---- One row of a sweep: a button pressed one way, and where the keys went ----

enum class SweepPress { Space, Click, ScreenReader };

inline constexpr SweepPress kSweepPresses[] = {SweepPress::Space, SweepPress::Click, SweepPress::ScreenReader};

// What a row expects of the press: the rule, or, for an exception the sweep
// names with its reason, that the press opens a field to type in, which then
// has the keys; that it opens a pop-up inside the window (which, closed,
// gives the keys back as any pop-up does); that it goes to another screen of
// the window, which opens as it does when chosen; that its window goes for
// another one (which the sweep does not drive); or that it is not pressed at all.
enum class SweepExpect { Rule, OpensField, OpensPopUp, OpensScreen, LeavesWindow, NotPressed };

inline const char* sweepPressName(SweepPress press)
{
    return press == SweepPress::Space ? "Space" : press == SweepPress::Click ? "a click" : "a screen reader's press";
}

// The push buttons of `root` a sweep presses, each named by what it reads and
// how many of that name come before it, so that a fresh window finds it
// again: shown, on and taking the keys; not a check box, a switch or a
// segment (checkable), whose press is their setting's.
inline QList<std::pair<QString, QAbstractButton*>> sweptButtons(const QWidget& root)
{
    QList<std::pair<QString, QAbstractButton*>> found;
    QHash<QString, int> seen;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->isEnabled() && button->focusPolicy() != Qt::NoFocus
            && !button->isCheckable()) {
            // describe() names a styled button by its title; any other by what it reads as well.
            const QString read = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            const bool readAlso = !qobject_cast<StyledButton*>(button) && !read.isEmpty();
            const QString name = QString::fromStdString(describe(button))
                + (readAlso ? QStringLiteral(" \"") + read + QStringLiteral("\"") : QString()) + QStringLiteral(" #");
            found.append({name + QString::number(++seen[name]), button});
        }
    }
    return found;
}

// Brings the keys to `button` as `press` does before it presses: Tab, or a
// screen reader's focus action; a pointer finds it in view.
inline void approach(QAbstractButton& button, SweepPress press)
{
    const QPointer<QAbstractButton> target(&button);
    if (press == SweepPress::ScreenReader) {
        Desktop::screenReader(button, QAccessibleActionInterface::setFocusAction());
    } else if (press == SweepPress::Space) {
        Desktop::run([target] {
            if (target) {
                target->setFocus(Qt::TabFocusReason);
            }
        });
    } else {
        for (QWidget* parent = button.parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent)) {
                area->ensureWidgetVisible(&button, 0, 0);
            }
        }
        Desktop::run([] {});
    }
}

// Presses `button` by `press` as the desktop delivers it.
inline void pressBy(QAbstractButton& button, SweepPress press)
{
    switch (press) {
    case SweepPress::Space:
        Desktop::key(Qt::Key_Space);
        break;
    case SweepPress::Click:
        Desktop::click(button);
        break;
    case SweepPress::ScreenReader:
        Desktop::screenReaderPress(button);
        break;
    }
}

// A state of a window the sweep presses every button of, with the rows it
// names as exceptions (each with its reason, where the table is written).
struct SweepScene {
    const char* name;
    std::function<void()> prepare;
    QHash<QString, SweepExpect> exceptions = {};
};

// What a sweep drives, arranged afresh for each row.
struct SweepBench {
    // Builds the window anew and brings the scene about (its `prepare`).
    std::function<void(const SweepScene&)> arrange;
    // The window's content, whose buttons are pressed.
    std::function<QWidget&()> root;
    // Brings the window to the front again, as the window manager does once what a press opened closes.
    std::function<void()> toFront;
    // Waits for the work a press started to end, on the scene's own fakes.
    std::function<void()> settled = {};
    // What one more Space and Return must leave as it was besides the texts
    // shown (the revision, a result kept), read before and after.
    std::function<QString()> state = {};
    // The exception a button is in every scene, by its kind (Rule for none),
    // where the scene names none.
    std::function<SweepExpect(const QAbstractButton&)> exceptionOf = {};
};

// Presses `button` by `press` (approach, then pressBy), closes by Escape what
// it opened, and checks where the keys went once it all settled: back on the
// button when what it opened closed; on the button while it remains (a click
// may leave them where they were); else where the next press changes no text
// and no saved data, and where a further Space and Return change no text and
// no state of the bench. What has the keys is whole in view.
inline void sweepPress(QAbstractButton& button, SweepPress press, const SweepBench& bench,
                       SweepExpect expect = SweepExpect::Rule)
{
    const QPointer<QAbstractButton> target(&button);
    QWidget* window = button.window();
    approach(button, press);
    ASSERT_TRUE(target) << "the keys' arrival took it away";
    const QList<QWidget*> windowsBefore = shownWindows();
    const QPointer<QWidget> before = QApplication::focusWidget();
    // Where the keys were as it was pressed, for a failure's message.
    const std::string from = ", from " + describe(before);
    MenusClose menus;
    pressBy(button, press);
    if (bench.settled) {
        bench.settled();
        Desktop::run([] {});
    }
    if (expect == SweepExpect::LeavesWindow) {
        EXPECT_FALSE(window->isVisible()) << "its window stays";
        return;
    }
    QWidget* focused = keysHolder();
    const bool opened = menus.opened || expect == SweepExpect::OpensPopUp || QApplication::activeModalWidget()
        || shownWindows() != windowsBefore || (focused && focused->window() != window);
    if (expect == SweepExpect::OpensScreen && !opened) {
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        EXPECT_TRUE(window->isAncestorOf(focused) && !(target && target->isVisible()))
            << "the keys go to " << describe(focused);
    } else if (expect == SweepExpect::OpensField && !opened) {
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        EXPECT_TRUE(focused->testAttribute(Qt::WA_InputMethodEnabled)) << "the keys go to " << describe(focused);
    } else if (opened) {
        if (!menus.opened) {
            Desktop::key(Qt::Key_Escape);
        }
        for (int round = 0; round < 3 && shownWindows() != windowsBefore; ++round) {
            Desktop::key(Qt::Key_Escape);
        }
        EXPECT_EQ(shownWindows(), windowsBefore) << "what it opened is still open";
        bench.toFront();
        focused = keysHolder();
        if (target && target->isVisible() && (press != SweepPress::Click || focused != before.data())) {
            EXPECT_EQ(focused, target.data()) << "closed, the keys go to " << describe(focused) << from;
        }
    } else if (target && target->isVisible() && target->isEnabled()) {
        if (press == SweepPress::Click) {
            EXPECT_TRUE(focused == target.data() || focused == before.data())
                << "the keys go to " << describe(focused) << from;
        } else {
            EXPECT_EQ(focused, target.data()) << "the keys go to " << describe(focused) << from;
        }
    } else {
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        EXPECT_TRUE(focused == before.data() || keysMayRestOn(*focused))
            << "the keys go to " << describe(focused) << from;
        if (focused != before.data()) {
            const ShownTexts texts(*focused->window());
            const QString state = bench.state ? bench.state() : QString();
            const QPointer<QWidget> holder(focused);
            Desktop::key(Qt::Key_Space);
            if (holder && QApplication::focusWidget() == holder.data()) {
                Desktop::key(Qt::Key_Return);
            }
            EXPECT_EQ(texts.changedNow(), QString()) << "the next keys on " << describe(holder) << " changed a text";
            if (bench.state) {
                EXPECT_EQ(bench.state(), state) << "the next keys on " << describe(holder) << " changed it";
            }
            focused = holder ? holder.data() : nullptr;
        }
    }
    if (focused) {
        EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view" << from;
    }
}

// Every button of each scene by each press, each row on the bench arranged
// afresh. An exception the scene does not show fails: it is to go.
inline void sweepScenes(const std::vector<SweepScene>& scenes, const SweepBench& bench)
{
    for (const SweepScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        bench.arrange(scene);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        QStringList names;
        for (const auto& [name, button] : sweptButtons(bench.root())) {
            names << name;
        }
        for (auto exception = scene.exceptions.begin(); exception != scene.exceptions.end(); ++exception) {
            EXPECT_TRUE(names.contains(exception.key())) << exception.key().toStdString() << " is not shown: drop it";
        }
        for (const QString& name : names) {
            const SweepExpect named = scene.exceptions.value(name, SweepExpect::Rule);
            if (named == SweepExpect::NotPressed) {
                continue;
            }
            for (const SweepPress press : kSweepPresses) {
                SCOPED_TRACE(name.toStdString() + " by " + sweepPressName(press));
                bench.arrange(scene);
                QAbstractButton* button = nullptr;
                for (const auto& [shown, found] : sweptButtons(bench.root())) {
                    button = shown == name ? found : button;
                }
                // A row before may have renamed it where the scene keeps what it did (a scan's result): the same place.
                if (const auto shown = sweptButtons(bench.root()); !button && shown.size() == names.size()) {
                    button = shown.at(names.indexOf(name)).second;
                }
                ASSERT_NE(button, nullptr) << "not shown again";
                const SweepExpect expect =
                    named == SweepExpect::Rule && bench.exceptionOf ? bench.exceptionOf(*button) : named;
                sweepPress(*button, press, bench, expect);
            }
        }
    }
}

} // namespace scrivlet::test
