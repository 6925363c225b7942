#pragma once

// What the sweeps over every button share: where the keys are, whether what
// has them is seen, and whether a key changed any text the window shows.
#include "components/StyledButton.h"
#include "components/workspace/FocusKeeper.h"
#include "views/DesktopEvents.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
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

// A widget's class, and a styled button's title or else its object name.
inline QString kindOf(const QWidget& widget)
{
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (const auto* button = qobject_cast<const StyledButton*>(&widget)) {
        name += QStringLiteral(" \"") + button->title() + QStringLiteral("\"");
    } else if (!widget.objectName().isEmpty()) {
        name += QStringLiteral(" ") + widget.objectName();
    }
    return name;
}

// Names a widget for a failure message: any button also by what it shows.
inline std::string describe(const QWidget* widget)
{
    if (!widget) {
        return "nothing";
    }
    QString name = kindOf(*widget);
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button && !qobject_cast<const StyledButton*>(widget) && !button->text().isEmpty()) {
        name += QStringLiteral(" \"") + button->text() + QStringLiteral("\"");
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
// names with its reason, that it is refused (its window stays) and then the
// rule; that the press opens a field to type in, which then has the keys; that
// it opens a pop-up inside the window (which, closed, gives the keys back as
// any pop-up does); that it goes to another screen of the window, which opens
// as it does when chosen; that it answers its question or sheet, which closes
// onto another screen of the window below, where an answer opens no field (the
// keys rest as where a pressed control went, not on what opened it); that its
// window goes for another one (which the sweep does not drive); or that it is
// not pressed at all.
enum class SweepExpect { Rule, Refused, OpensField, OpensPopUp, OpensScreen, Answers, LeavesWindow, NotPressed };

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
            // kindOf() names a styled button by its title; any other by what it reads as well.
            const QString read = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            const bool readAlso = !qobject_cast<StyledButton*>(button) && !read.isEmpty();
            const QString name = kindOf(*button)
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
    // The part whose buttons are swept, where not the bench's whole root (a
    // question shown inside it, or a part a scene before left unswept).
    std::function<QWidget*()> within = {};
    // Where the keys are once the scene has come about, by no press of the
    // user's, is held to the rule for a control that went.
    bool arrival = false;
    // Its buttons are pressed; else only its arrival is checked (another scene presses the same ones).
    bool pressed = true;
};

// What a sweep drives, arranged afresh for each row.
struct SweepBench {
    // Builds the window anew and brings the scene about (its `prepare`).
    std::function<void(const SweepScene&)> arrange;
    // The window's content, or the sheet or question shown over it, whose buttons are pressed.
    std::function<QWidget*()> root;
    // Brings the window to the front again, as the window manager does once
    // what a press opened or closed goes: the sheet or question below, if one is shown.
    std::function<void()> toFront;
    // Waits for the work a press started to end, on the scene's own fakes.
    std::function<void()> settled = {};
    // What one more Space and Return must leave as it was besides the texts
    // shown (the revision, a result kept, a window left open), read before and after.
    std::function<QString()> state = {};
    // The exception a button is in every scene, by its kind (Rule for none),
    // where the scene names none.
    std::function<SweepExpect(const QAbstractButton&)> exceptionOf = {};
    // What opened the sheet or question the buttons stand in, while it
    // remains: a press that closes it gives the keys back there.
    std::function<QWidget*()> opener = {};
};

// What a screen reader says `control` is.
inline QString readName(QWidget& control)
{
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
    return read ? read->text(QAccessible::Name) : QString();
}

// Where the keys rest where no control of the user's keeps them: the nearest
// control whose next press changes no saved data and no text (with `named`, one
// a screen reader names); one more Space and Return there change no text shown
// and no state of the bench.
inline void expectKeysRest(QWidget& focused, const SweepBench& bench, const std::string& from, bool named = false)
{
    EXPECT_TRUE(keysMayRestOn(focused)) << "the keys go to " << describe(&focused) << from;
    if (named) {
        EXPECT_FALSE(readName(focused).isEmpty()) << "the keys go to " << describe(&focused) << ", unnamed" << from;
    }
    const ShownTexts texts(*focused.window());
    const QString state = bench.state ? bench.state() : QString();
    const QPointer<QWidget> holder(&focused);
    const std::string on = describe(&focused);
    Desktop::key(Qt::Key_Space);
    if (holder && QApplication::focusWidget() == holder.data()) {
        Desktop::key(Qt::Key_Return);
    }
    EXPECT_EQ(texts.changedNow(), QString()) << "the next keys on " << on << " changed a text";
    if (bench.state) {
        EXPECT_EQ(bench.state(), state) << "the next keys on " << on << " changed it";
    }
}

// Presses `button` by `press` (approach, then pressBy), closes by Escape what
// it opened, and checks where the keys went once it all settled: back on the
// button when what it opened closed (on its twin when its window comes back
// anew, on what opened its window when that went); on the button while it
// remains (a click may leave them where they were); on what opened its window
// when the press closed that; else where they rest (expectKeysRest). What has
// the keys is whole in view. `root` finds the button's twin (the bench's root
// when none).
inline void sweepPress(QAbstractButton& button, SweepPress press, const SweepBench& bench,
                       SweepExpect expect = SweepExpect::Rule, std::function<QWidget*()> root = {})
{
    if (!root) {
        root = bench.root;
    }
    const QPointer<QAbstractButton> target(&button);
    const QPointer<QWidget> window(button.window());
    QString name;
    if (QWidget* swept = root()) {
        for (const auto& [shown, found] : sweptButtons(*swept)) {
            name = found == &button ? shown : name;
        }
    }
    // Its twin, in its window come back anew.
    const auto twin = [&]() -> QAbstractButton* {
        QWidget* swept = root();
        if (!swept) {
            return nullptr;
        }
        for (const auto& [shown, found] : sweptButtons(*swept)) {
            if (shown == name) {
                return found;
            }
        }
        return nullptr;
    };
    const auto remains = [](const QWidget* control) { return control && control->isVisible() && control->isEnabled(); };
    approach(button, press);
    ASSERT_TRUE(target) << "the keys' arrival took it away";
    const QList<QWidget*> windowsBefore = shownWindows();
    const QPointer<QWidget> before = QApplication::focusWidget();
    // Where the keys were as it was pressed, for a failure's message.
    const std::string from = ", from " + describe(before);
    // A click may leave the keys where they were: there, or on its twin where its window came back anew.
    const auto where = [&, kind = before ? kindOf(*before) : QString()](const QWidget* focused) {
        return focused && (focused == before.data() || (!before && kindOf(*focused) == kind));
    };
    // What shows in the window now, to tell a pop-up or a question that opens inside it.
    QList<QWidget*> shownInside;
    for (QWidget* part : window->findChildren<QWidget*>()) {
        if (part->isVisible()) {
            shownInside << part;
        }
    }
    MenusClose menus;
    pressBy(button, press);
    if (bench.settled) {
        bench.settled();
        Desktop::run([] {});
    }
    if (expect == SweepExpect::LeavesWindow) {
        EXPECT_FALSE(window && window->isVisible()) << "its window stays";
        return;
    }
    const bool closed = !window || !window->isVisible();
    if (expect == SweepExpect::Refused) {
        ASSERT_FALSE(closed) << "it was not refused";
    }
    const QPointer<QWidget> opener(closed && bench.opener ? bench.opener() : nullptr);
    // What it opened: not the window its opener comes back in.
    QList<QPointer<QWidget>> opened;
    for (QWidget* shown : shownWindows()) {
        if (!windowsBefore.contains(shown) && !(opener && opener->window() == shown)) {
            opened << shown;
        }
    }
    const auto stillOpen = [&] {
        return std::ranges::any_of(opened, [](const QPointer<QWidget>& shown) { return shown && shown->isVisible(); });
    };
    QWidget* focused = keysHolder();
    // A pop-up inside the window, or a question shown there beside the
    // button, has the keys on a part it did not show before.
    const bool newPart = !closed && focused && focused != target.data() && focused->window() == window
        && !shownInside.contains(focused);
    const QPointer<QWidget> inside(newPart
                                           && (expect == SweepExpect::OpensPopUp
                                               || ((expect == SweepExpect::Rule || expect == SweepExpect::Refused)
                                                   && remains(target)))
                                       ? focused
                                       : nullptr);
    const bool asked =
        menus.opened || !opened.isEmpty() || inside || (!closed && focused && focused->window() != window);
    if (expect == SweepExpect::OpensPopUp) {
        EXPECT_TRUE(menus.opened || !opened.isEmpty() || inside) << "no pop-up opens";
    } else if (inside) {
        EXPECT_TRUE(keysMayRestOn(*inside)) << "a question opens with the keys on " << describe(inside);
    }
    if (expect == SweepExpect::OpensScreen && !asked) {
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        EXPECT_TRUE(window && window->isAncestorOf(focused) && !(target && target->isVisible()))
            << "the keys go to " << describe(focused);
    } else if (expect == SweepExpect::OpensField && !asked) {
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        EXPECT_TRUE(focused->testAttribute(Qt::WA_InputMethodEnabled) && window && window->isAncestorOf(focused))
            << "the keys go to " << describe(focused);
    } else if (asked) {
        // A question or sheet opens with the keys on a control it shows where
        // they may rest, or on its field to type in.
        for (const QPointer<QWidget>& shown : opened) {
            if (shown && shown->isModal()) {
                EXPECT_TRUE(focused && focused->window() == shown
                            && (keysMayRestOn(*focused) || focused->testAttribute(Qt::WA_InputMethodEnabled)))
                    << describe(shown) << " opens with the keys on " << describe(focused);
            }
        }
        if (!menus.opened) {
            Desktop::key(Qt::Key_Escape);
        }
        for (int round = 0; round < 3 && stillOpen(); ++round) {
            Desktop::key(Qt::Key_Escape);
        }
        EXPECT_FALSE(stillOpen() || (inside && inside->isVisible())) << "what it opened is still open";
        bench.toFront();
        focused = keysHolder();
        QWidget* back = remains(target) ? target.data() : twin();
        if (!back && bench.opener) {
            back = bench.opener();
        }
        if (back && (press != SweepPress::Click || !where(focused))) {
            EXPECT_EQ(focused, back) << "closed, the keys go to " << describe(focused) << from;
        }
    } else if (!closed && remains(target)) {
        if (press == SweepPress::Click) {
            EXPECT_TRUE(focused == target.data() || where(focused))
                << "the keys go to " << describe(focused) << from;
        } else {
            EXPECT_EQ(focused, target.data()) << "the keys go to " << describe(focused) << from;
        }
    } else {
        if (closed) {
            // The window manager gives the keys back to the window below.
            bench.toFront();
            focused = keysHolder();
        }
        ASSERT_NE(focused, nullptr) << "the keys go nowhere";
        if (closed && expect != SweepExpect::Answers && remains(opener)) {
            EXPECT_EQ(focused, opener.data())
                << "closed, the keys go to " << describe(focused) << ", not to " << describe(opener);
        } else if (focused != before.data()) {
            const QPointer<QWidget> holder(focused);
            expectKeysRest(*focused, bench, from);
            focused = holder ? holder.data() : nullptr;
        }
    }
    if (focused) {
        EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view" << from;
    }
}

// Every button of each scene by each press, each row on the bench arranged
// afresh (the first on the scene arranged to list them). An exception the
// scene does not show fails: it is to go.
inline void sweepScenes(const std::vector<SweepScene>& scenes, const SweepBench& bench)
{
    for (const SweepScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const std::function<QWidget*()> root = scene.within ? scene.within : bench.root;
        bench.arrange(scene);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        QWidget* swept = root();
        ASSERT_TRUE(swept || !scene.pressed) << "nothing to sweep";
        QStringList names;
        if (scene.pressed) {
            for (const auto& [name, button] : sweptButtons(*swept)) {
                names << name;
            }
        }
        if (scene.arrival) {
            SCOPED_TRACE("on arrival");
            QWidget* focused = keysHolder();
            ASSERT_NE(focused, nullptr) << "the keys go nowhere";
            EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view";
            expectKeysRest(*focused, bench, {}, true);
        }
        for (auto exception = scene.exceptions.begin(); exception != scene.exceptions.end(); ++exception) {
            EXPECT_TRUE(names.contains(exception.key())) << exception.key().toStdString() << " is not shown: drop it";
        }
        // The scene as arranged to list its buttons serves the first row, which it has not changed.
        bool arranged = !scene.arrival;
        for (const QString& name : names) {
            const SweepExpect named = scene.exceptions.value(name, SweepExpect::Rule);
            if (named == SweepExpect::NotPressed) {
                continue;
            }
            for (const SweepPress press : kSweepPresses) {
                SCOPED_TRACE(name.toStdString() + " by " + sweepPressName(press));
                if (!std::exchange(arranged, false)) {
                    bench.arrange(scene);
                }
                ASSERT_NE(root(), nullptr) << "nothing shown again";
                const auto shown = sweptButtons(*root());
                QAbstractButton* button = nullptr;
                for (const auto& [again, found] : shown) {
                    button = again == name ? found : button;
                }
                // A row before may have renamed it where the scene keeps what it did (a scan's result): the same place.
                if (!button && shown.size() == names.size()) {
                    button = shown.at(names.indexOf(name)).second;
                }
                ASSERT_NE(button, nullptr) << "not shown again";
                const SweepExpect expect =
                    named == SweepExpect::Rule && bench.exceptionOf ? bench.exceptionOf(*button) : named;
                sweepPress(*button, press, bench, expect, root);
            }
        }
    }
}

} // namespace scrivlet::test
