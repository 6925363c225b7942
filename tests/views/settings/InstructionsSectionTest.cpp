#include "views/settings/InstructionsSection.h"

#include "database/SQLiteDatabase.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include "components/KitTesting.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include "components/KitText.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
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
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> state;
    std::unique_ptr<InstructionsSection> section;

    void make(Appearance appearance = Appearance::Light)
    {
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        inputs.clock = &clock;
        state = std::make_unique<SettingsWindowState>(std::move(inputs));
        section = std::make_unique<InstructionsSection>(*state);
        ScrivletTheme::applyToWindow(*section, appearance);
        section->resize(560, 420);
        section->show();
    }

    void TearDown() override
    {
        section.reset();
        state.reset();
    }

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
    const auto instructions = settings->settings().instructions;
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
    const QString name = settings->settings().instructions.front().name;
    QTest::mouseClick(section->duplicateButton(), Qt::LeftButton);
    EXPECT_EQ(settings->settings().instructions.back().name, QStringLiteral("Copy of ") + name);
    EXPECT_EQ(section->list()->currentRow(), section->list()->count() - 1);

    ASSERT_TRUE(section->defaultButton()->isEnabled());
    QTest::mouseClick(section->defaultButton(), Qt::LeftButton);
    EXPECT_EQ(settings->settings().defaultInstructionID, settings->settings().instructions.back().id);
    EXPECT_FALSE(section->defaultButton()->isEnabled());
}

// A row shows at most three lines of its instruction's text; a text that
// runs on past them ends in "…" where the third line ends, a shorter one is
// shown whole.
TEST_F(InstructionsSectionTest, ATextCutAtThreeLinesEndsInAnEllipsis)
{
    make();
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
    test::drainPostedEvents();
    const struct {
        QString text;
        bool cut;
    } cases[] = {{longText, true}, {shortText, false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        KitText* shown = nullptr;
        for (KitText* text : section->list()->findChildren<KitText*>()) {
            if (text->text() == item.text)
                shown = text;
        }
        ASSERT_NE(shown, nullptr);
        const QFontMetricsF metrics(shown->font());
        EXPECT_LE(shown->height(), std::ceil(metrics.lineSpacing() * 3)) << "three lines at most";
        EXPECT_EQ(shown->shownText().endsWith(QChar(0x2026)), item.cut) << shown->shownText().toStdString();
        if (!item.cut) {
            EXPECT_EQ(shown->shownText(), item.text);
        }
        // What is shown fits the lines there are: nothing runs on unseen.
        EXPECT_LE(shown->heightForWidth(shown->width()), shown->height());
    }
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
        section.reset();
        state.reset();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
