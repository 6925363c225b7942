// The kit's pop-up picker under the mouse wheel, on a page in a scroll area
// as every window holds its pickers: the wheel scrolls the page and never
// changes the choice or takes the keyboard focus.
#include "components/PopUpPicker.h"

#include "components/AccessibleInterfaces.h"
#include "support/EventLoop.h"
#include "support/WheelTurns.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace scrivlet {
namespace {

// A tall page with a field and a picker of three choices (the middle one
// chosen) half-way down, scrolled part of the way.
struct Page {
    explicit Page(QComboBox* made) : picker(made)
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addSpacing(600);
        field = new QLineEdit;
        column->addWidget(field);
        column->addWidget(picker);
        column->addSpacing(1200);
        picker->addItems({QStringLiteral("Claude"), QStringLiteral("Codex"), QStringLiteral("Grok")});
        picker->setCurrentIndex(1);
        area.setWidget(page);
        area.setWidgetResizable(true);
        area.resize(400, 300);
        area.show();
        test::drainPostedEvents();
        area.verticalScrollBar()->setValue(500);
        test::drainPostedEvents();
    }

    QScrollArea area;
    QLineEdit* field = nullptr;
    QComboBox* picker;
};

} // namespace

// Qt's own combo box takes the wheel: that is what the kit's picker is for,
// and it shows the wheel reaches the picker in these cases.
TEST(PopUpPicker, TheWheelScrollsThePageInsteadOfChangingTheChoice)
{
    struct Case {
        const char* name;
        std::function<QComboBox*()> make;
        bool focusedFirst;
        bool changes;
    };
    const Case cases[] = {
        {"Qt's combo box", [] { return new QComboBox; }, false, true},
        {"the kit's picker", [] { return new PopUpPicker; }, false, false},
        {"the kit's picker with the keyboard focus", [] { return new PopUpPicker; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(c.make());
        if (c.focusedFirst) {
            page.picker->setFocus(Qt::TabFocusReason);
        } else {
            page.field->setFocus(Qt::OtherFocusReason);
        }
        QSignalSpy activated(page.picker, &QComboBox::activated);
        QSignalSpy changed(page.picker, &QComboBox::currentIndexChanged);
        const int before = page.area.verticalScrollBar()->value();

        // Up one, down two: a picker that took them would not be back on the middle choice.
        for (const int notches : {1, -1, -1}) {
            test::turnWheel(*page.picker, notches);
        }
        test::drainPostedEvents();

        if (c.changes) {
            EXPECT_NE(page.picker->currentIndex(), 1);
            EXPECT_EQ(page.area.verticalScrollBar()->value(), before);
            continue;
        }
        EXPECT_EQ(page.picker->currentIndex(), 1);
        EXPECT_EQ(activated.count(), 0);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_GT(page.area.verticalScrollBar()->value(), before) << "the page scrolled down, in all";
        EXPECT_EQ(page.picker->hasFocus(), c.focusedFirst) << "the wheel moves no focus";
    }
}

// Every window builds its pop-up lists of choices on the kit's picker, so
// none of them changes under the wheel.
TEST(PopUpPicker, EveryPopUpListOfChoicesIsTheKitsPicker)
{
    static const QRegularExpression comboBoxes(
        QStringLiteral(R"(\bnew\s+Q(Font)?ComboBox\b|\bpublic\s+Q(Font)?ComboBox\b)"));
    const QString root = QStringLiteral(SCRIVLET_SOURCE_DIR);
    QStringList offences;
    int files = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative.startsWith(u"components/PopUpPicker.")) {
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = comboBoxes.globalMatch(source); match.hasNext();) {
            const qsizetype at = match.next().capturedStart();
            offences << relative + u':' + QString::number(source.left(at).count(u'\n') + 1);
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(offences.isEmpty()) << "a combo box past PopUpPicker at " << offences.join(u", ").toStdString();
}

// A window as every window of ours answers keys: Escape is a shortcut that
// closes it (Settings, Set Up Agents), and a key no widget took reaches the
// window itself (the palette, a sheet: Escape cancels, Return saves). A
// field comes before the picker, where keys handed to the window's first
// control would land.
class KeyedWindow final : public QWidget {
public:
    KeyedWindow()
    {
        auto* column = new QVBoxLayout(this);
        field = new QLineEdit;
        column->addWidget(field);
        picker = new PopUpPicker;
        picker->addItems({QStringLiteral("Claude"), QStringLiteral("Codex"), QStringLiteral("Grok")});
        picker->setCurrentIndex(1);
        column->addWidget(picker);
        auto* close = new QAction(this);
        close->setShortcut(Qt::Key_Escape);
        close->setShortcutContext(Qt::WindowShortcut);
        connect(close, &QAction::triggered, this, [this] { ++closes; });
        addAction(close);
        resize(300, 120);
        show();
        activateWindow();
        test::runEventLoopUntil([this] { return QApplication::activeWindow() == this; });
        picker->setFocus(Qt::TabFocusReason);
    }

    // As the X server sends it: to the window that has the keyboard, not to
    // the list that Qt shows in a window of its own.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(windowHandle(), key, modifiers);
        test::drainPostedEvents();
    }

    bool listShown() const { return picker->view()->isVisible(); }

    int closes = 0;
    QList<int> keysReached;
    QLineEdit* field = nullptr;
    PopUpPicker* picker = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override { keysReached << event->key(); }
};

// Escape on the open list closes the list and nothing else; Return or Enter
// chooses the row under the keys and nothing else. Qt's list closes itself on
// the shortcut check that comes before the press, so the press itself went
// on to the window: Escape closed it, Return pressed its default action.
TEST(PopUpPicker, AnOpenListTakesItsOwnEscapeAndReturn)
{
    struct Case {
        const char* name;
        int downs;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int chosen; // -1: nothing is chosen
    };
    const Case cases[] = {
        {"Escape", 1, Qt::Key_Escape, Qt::NoModifier, -1},
        {"Return", 1, Qt::Key_Return, Qt::NoModifier, 2},
        {"Return on the row already chosen", 0, Qt::Key_Return, Qt::NoModifier, 1},
        {"Enter on the keypad", 1, Qt::Key_Enter, Qt::KeypadModifier, 2},
        {"Ctrl+Return", 1, Qt::Key_Return, Qt::ControlModifier, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedWindow window;
        QSignalSpy activated(window.picker, &QComboBox::activated);
        window.picker->showPopup();
        test::drainPostedEvents();
        ASSERT_TRUE(window.listShown());
        for (int down = 0; down < c.downs; ++down) {
            window.press(Qt::Key_Down);
        }

        window.press(c.key, c.modifiers);

        EXPECT_FALSE(window.listShown());
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.closes, 0) << "the window's Escape is not pressed";
        EXPECT_TRUE(window.keysReached.isEmpty()) << "the key went on to the window";
        if (c.chosen < 0) {
            EXPECT_EQ(window.picker->currentIndex(), 1);
            EXPECT_EQ(activated.count(), 0);
        } else {
            EXPECT_EQ(window.picker->currentIndex(), c.chosen);
            ASSERT_EQ(activated.count(), 1);
            EXPECT_EQ(activated.at(0).at(0).toInt(), c.chosen);
        }
        EXPECT_TRUE(window.picker->hasFocus()) << "the keys are back on the picker";

        // Closed, the next Escape does what Escape does in the window.
        window.press(Qt::Key_Escape);
        EXPECT_EQ(window.closes, 1);
    }
}

// Assistive tools read a picker by what it chooses, with its choice as its
// value and text, and follow the choice the keys make. Qt's combo box reads
// its choice as its name here and drops the name it was given.
TEST(PopUpPicker, AssistiveToolsReadWhatItChoosesAndItsChoice)
{
    installAccessibleInterfaces();
    struct Case {
        const char* what;
        QString accessibleName;
        int chosen;
        QString placeholder;
        QString name;
        QString choice;
    };
    const Case cases[] = {
        {"named", QStringLiteral("Agent for Improve"), 1, {}, QStringLiteral("Agent for Improve"),
         QStringLiteral("Codex")},
        {"named, nothing chosen", QStringLiteral("Launcher slot"), -1, QStringLiteral("Choose a slot"),
         QStringLiteral("Launcher slot"), QStringLiteral("Choose a slot")},
        // Better its choice than nothing.
        {"never named", {}, 0, {}, QStringLiteral("Claude"), QStringLiteral("Claude")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyedWindow window;
        window.picker->setAccessibleName(c.accessibleName);
        window.picker->setPlaceholderText(c.placeholder);
        window.picker->setCurrentIndex(c.chosen);
        test::drainPostedEvents();

        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(window.picker);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::ComboBox);
        EXPECT_TRUE(read->state().focused);
        EXPECT_EQ(read->text(QAccessible::Name), c.name);
        EXPECT_EQ(read->text(QAccessible::Value), c.choice);
        QAccessibleTextInterface* text = read->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(0, text->characterCount()), c.choice);
        ASSERT_EQ(read->childCount(), 1);
        EXPECT_EQ(read->child(0)->object(), window.picker->view()) << "its choices are not listed";

        window.press(Qt::Key_Down);
        const QString next = window.picker->itemText(c.chosen + 1);
        EXPECT_EQ(read->text(QAccessible::Value), next);
        EXPECT_EQ(text->text(0, text->characterCount()), next);
        EXPECT_EQ(read->text(QAccessible::Name), c.accessibleName.isEmpty() ? next : c.name);
    }
}

// A tool opens and closes the list as a click does, never while the picker
// is disabled; Escape on the list it opened still closes only the list.
TEST(PopUpPicker, AssistiveToolsOpenItsList)
{
    installAccessibleInterfaces();
    KeyedWindow window;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(window.picker);
    ASSERT_NE(read, nullptr);
    QAccessibleActionInterface* actions = read->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

    actions->doAction(QAccessibleActionInterface::showMenuAction());
    test::drainPostedEvents();
    EXPECT_TRUE(window.listShown());
    EXPECT_TRUE(read->state().expanded);
    window.press(Qt::Key_Escape);
    EXPECT_FALSE(window.listShown());
    EXPECT_FALSE(read->state().expanded);
    EXPECT_EQ(window.closes, 0);

    actions->doAction(QAccessibleActionInterface::pressAction());
    test::drainPostedEvents();
    EXPECT_TRUE(window.listShown());
    actions->doAction(QAccessibleActionInterface::pressAction());
    test::drainPostedEvents();
    EXPECT_FALSE(window.listShown());

    window.picker->setEnabled(false);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    test::drainPostedEvents();
    EXPECT_FALSE(window.listShown());
}

// Keys still choose: the wheel is the only way the picker no longer takes.
TEST(PopUpPicker, TheKeysStillChoose)
{
    Page page(new PopUpPicker);
    page.picker->setFocus(Qt::TabFocusReason);
    QSignalSpy activated(page.picker, &QComboBox::activated);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(page.picker, &down);
    EXPECT_EQ(page.picker->currentIndex(), 2);
    EXPECT_EQ(activated.count(), 1);
}

} // namespace scrivlet

namespace scrivlet {
namespace {

// Too narrow for its choice, the picker cuts it at the end and shows it whole on hover.
TEST(PopUpPicker, AChoiceThatDoesNotFitIsCutAndShownWholeOnHover)
{
    QWidget window;
    auto* picker = new PopUpPicker(&window);
    picker->addItem(QStringLiteral("Revision 12 \u00B7 Literal Prompt \u00B7 Dec 15, 2026, 12:45 AM"));
    picker->setFixedWidth(120);
    window.show();
    test::drainPostedEvents();
    EXPECT_TRUE(picker->shownText().endsWith(QChar(0x2026))) << picker->shownText().toStdString();
    QHelpEvent hover(QEvent::ToolTip, picker->rect().center(), picker->mapToGlobal(picker->rect().center()));
    QApplication::sendEvent(picker, &hover);
    EXPECT_EQ(QToolTip::text(), picker->currentText());
    QToolTip::hideText();

    picker->setFixedWidth(600);
    EXPECT_EQ(picker->shownText(), picker->currentText());
}

} // namespace
} // namespace scrivlet
