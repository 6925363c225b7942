/*
 * Drives the Instructions section of Settings with clicks and row changes, then checks that the
 * settings store, the shared window state and the widgets agree. The fixture builds real stores in
 * a temporary home, puts one state object over them and shows the section either alone or inside a
 * Settings window. Tests call make() first, since the pointers are null until then. Edits travel
 * from a button through the state to the store, and the tests read them back from the store and
 * from the list. The later tests cover text layout, keyboard stops and rendered images.
 */
#include "views/settings/InstructionsSection.h"

#include "database/SQLiteDatabase.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include "components/KitTesting.h"
#include "views/settings/SettingsTabWalk.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include "components/KitText.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QFontMetricsF>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

class InstructionsSectionTest : public test::TemporaryHomeTest {
protected:
    // Declaration order matters: the scheduler holds the clock, the settings store the scheduler,
    // and the state plain pointers to both stores. C++ destroys members in reverse, so what is
    // used outlives its user.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> state;
    std::unique_ptr<InstructionsSection> section;
    // The Settings window the section shows in, when it shows in one.
    std::unique_ptr<SettingsView> view;

    // Builds the whole chain afresh, stores first, then state, then section. Alone, the section is
    // themed and sized itself; with inWindow it is handed to a Settings window, which is themed
    // and sized in its place.
    void make(Appearance appearance = Appearance::Light, bool inWindow = false)
    {
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        // The inputs carry raw pointers, so the fixture keeps ownership and both stores must stay
        // alive as long as the state does.
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        inputs.clock = &clock;
        state = std::make_unique<SettingsWindowState>(std::move(inputs));
        section = std::make_unique<InstructionsSection>(*state);
        if (inWindow) {
            view = std::make_unique<SettingsView>(*state);
            // Handing over the content does not choose it; selecting the section on the shared
            // state is what brings it up in the window.
            view->setSectionContent(PaletteSettingsSection::Instructions, section.get());
            state->selectSection(PaletteSettingsSection::Instructions);
            ScrivletTheme::applyToWindow(*view, appearance);
            view->resize(760, 560);
            view->show();
            return;
        }
        ScrivletTheme::applyToWindow(*section, appearance);
        section->resize(560, 420);
        section->show();
    }

    void TearDown() override
    {
        // With a window, two owners would delete the same section, so the fixture's pointer lets
        // go before the window is destroyed. Window and section both refer to the state, which is
        // why the state goes last.
        if (view) {
            // The window owns the section it shows.
            (void)section.release();
            view.reset();
        }
        section.reset();
        state.reset();
    }

    // Looks the button up in the question open now, by its exact text. Gives null when no question
    // is open or no button matches, so callers assert on it before clicking.
    QAbstractButton* confirmationButton(const QString& title) const
    {
        if (!section->deleteConfirmation())
            return nullptr;
        for (QAbstractButton* button : section->deleteConfirmation()->buttons())
            if (button->text() == title)
                return button;
        return nullptr;
    }
};

TEST_F(InstructionsSectionTest, SelectionEnablesTheActionsAndDeleteAsksFirst)
{
    make();
    // A copy taken before any edit, so later sizes are compared with the starting one.
    const auto instructions = settings->settings().instructions;
    // With two or more, the last row is not row 0 and one instruction is left to select after the
    // delete. Starting from three, row 2 is deleted, two remain and row 0 becomes current.
    ASSERT_GE(instructions.size(), 2);
    ASSERT_EQ(section->list()->count(), instructions.size());
    EXPECT_TRUE(section->addButton()->isEnabled());
    EXPECT_FALSE(section->editButton()->isEnabled());
    EXPECT_FALSE(section->deleteButton()->isEnabled());

    const int last = int(instructions.size()) - 1;
    section->list()->setCurrentRow(last);
    EXPECT_EQ(state->selectedID(), instructions.at(last).id);
    EXPECT_TRUE(section->editButton()->isEnabled());
    EXPECT_TRUE(section->deleteButton()->isEnabled());

    // The click returns while the question is still open, which lets the test answer it from the
    // next lines.
    QTest::mouseClick(section->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(confirmationButton(QStringLiteral("Cancel")));
    confirmationButton(QStringLiteral("Cancel"))->click();
    EXPECT_EQ(settings->settings().instructions.size(), instructions.size());
    EXPECT_FALSE(section->deleteConfirmation());

    QTest::mouseClick(section->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(confirmationButton(QStringLiteral("Delete")));
    confirmationButton(QStringLiteral("Delete"))->click();
    EXPECT_EQ(settings->settings().instructions.size(), instructions.size() - 1);
    EXPECT_EQ(section->list()->count(), instructions.size() - 1);
    EXPECT_EQ(section->list()->currentRow(), 0) << "the first remaining one is selected";
}

// The list that takes the keys says what it lists.
TEST_F(InstructionsSectionTest, AssistiveToolsReadTheListByItsName)
{
    make();
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(section->list());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::List);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Instructions"));
}

TEST_F(InstructionsSectionTest, DuplicateAndSetAsDefaultFollowTheSelection)
{
    make();
    section->list()->setCurrentRow(0);
    // Copied before the click, because duplicating changes the list the name is read from.
    const QString name = settings->settings().instructions.front().name;
    QTest::mouseClick(section->duplicateButton(), Qt::LeftButton);
    EXPECT_EQ(settings->settings().instructions.back().name, QStringLiteral("Copy of ") + name);
    // The copy is appended and becomes the current row, so the default button below acts on the
    // copy and not on row 0.
    EXPECT_EQ(section->list()->currentRow(), section->list()->count() - 1);

    ASSERT_TRUE(section->defaultButton()->isEnabled());
    QTest::mouseClick(section->defaultButton(), Qt::LeftButton);
    EXPECT_EQ(settings->settings().defaultInstructionID, settings->settings().instructions.back().id);
    // The button is off while the selected instruction already is the default.
    EXPECT_FALSE(section->defaultButton()->isEnabled());
}

// A row shows at most three lines of its instruction's text; a text that
// runs on past them ends in "…" where the third line ends, a shorter one is
// shown whole.
TEST_F(InstructionsSectionTest, ATextCutAtThreeLinesEndsInAnEllipsis)
{
    make();
    // Four repeats of 71 characters plus 7 make 291, far too long for three lines in a section 560
    // wide.
    const QString longText = QStringLiteral("Rewrite the prompt so that a reviewer who reads every line twice finds ")
                                 .repeated(4)
                             + QStringLiteral("the end");
    const QString shortText = QStringLiteral("Be brief.");
    settings->updateSettings([&](AppSettings& s) {
        s.instructions.push_back(
            ImprovementInstruction{Uuid::generate(), QStringLiteral("Long"), longText, clock.now(), clock.now()});
        s.instructions.push_back(
            ImprovementInstruction{Uuid::generate(), QStringLiteral("Short"), shortText, clock.now(), clock.now()});
    });
    // Lets the posted events of the list change run before the rows are looked up and measured.
    test::drainPostedEvents();
    const struct {
        QString text;
        bool cut;
    } cases[] = {{longText, true}, {shortText, false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        KitText* shown = nullptr;
        // Matched on the full text, which text() keeps even when shownText() is cut.
        for (KitText* text : section->list()->findChildren<KitText*>()) {
            if (text->text() == item.text)
                shown = text;
        }
        ASSERT_NE(shown, nullptr);
        const QFontMetricsF metrics(shown->font());
        // Line spacing can be fractional while a widget's height is whole, hence the rounding up:
        // 16.5 a line gives 49.5, so 50 is allowed.
        EXPECT_LE(shown->height(), std::ceil(metrics.lineSpacing() * 3)) << "three lines at most";
        // Comparing with the flag checks both ways: the long text must end in the ellipsis and the
        // short one must not.
        EXPECT_EQ(shown->shownText().endsWith(QChar(0x2026)), item.cut) << shown->shownText().toStdString();
        if (!item.cut) {
            EXPECT_EQ(shown->shownText(), item.text);
        }
        // What is shown fits the lines there are: nothing runs on unseen.
        EXPECT_LE(shown->heightForWidth(shown->width()), shown->height());
    }
}

// Tab round the Settings window on Instructions, in both looks, with the
// default instruction selected and with another, and round the delete
// question: every stop shows its ring, is what assistive tools find with the
// keys, and reads with a name. (With nothing selected the list makes its
// first row current as the keys reach it.)
TEST_F(InstructionsSectionTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    make(Appearance::Light, true);
    // The two rows differ in their keyboard stops, as the default button is disabled on the
    // default instruction.
    const struct {
        const char* name;
        int selectedRow;
    } states[] = {{"default-selected", 0}, {"another-selected", 1}};
    for (const auto& shown : states) {
        SCOPED_TRACE(shown.name);
        section->list()->setCurrentRow(shown.selectedRow);
        test::walkSettingsWindow(*view, QStringLiteral("tab-walk-settings-instructions-") +
                                            QString::fromLatin1(shown.name));
    }

    // Row 1 is still selected from the last pass, so Delete is enabled and the question opens.
    QTest::mouseClick(section->deleteButton(), Qt::LeftButton);
    QMessageBox* question = section->deleteConfirmation();
    ASSERT_NE(question, nullptr);
    // Keyboard focus belongs to the active window, so the walk waits until the question is active.
    QApplication::setActiveWindow(question);
    ASSERT_TRUE(test::runEventLoopUntil([question] { return question->isActiveWindow(); }));
    test::walkTabOrder(*question, *test::firstButtonOf(*question),
                       QStringLiteral("tab-walk-settings-instructions-delete-question"));
}

TEST_F(InstructionsSectionTest, Renders)
{
    for (Appearance appearance : test::kAppearances) {
        make(appearance);
        section->setAutoFillBackground(true);
        section->list()->setCurrentRow(1);
        const QImage image = test::renderWidget(*section, QSize(560, 420));
        test::keepRender(image, QStringLiteral("settings-instructions-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());
        // The next make() replaces the stores the old state points to, so the section and then the
        // state must go first.
        section.reset();
        state.reset();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
