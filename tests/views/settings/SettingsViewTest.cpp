/*
 * Drives a real Settings window with clicks and keys and reads the outcome back from the view, the
 * window state behind it and the settings store. make() builds that chain over a settings file and
 * a history database in a temporary home. Its arguments set the starting condition: the content of
 * the file, a navigation that picks the section, or file operations that report a read-only
 * folder. Where a test is about a sheet or a question, it often asks the state for it directly and
 * then looks for the dialog in the view.
 */
#include "views/settings/SettingsView.h"
#include "components/InstructionEditorView.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "views/settings/ImprovementTargetEditor.h"
#include "views/settings/SettingsSidebarRow.h"
#include "views/settings/StorageStatusBanner.h"
#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"

#include "components/KitTesting.h"
#include "components/LookChecks.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Section = PaletteSettingsSection;

// The order of the members matters: they are destroyed from the last to the first, so the stores
// go before the scheduler and the clock they were given, and after the state and the view that use
// them.
class SettingsViewTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    // Built from clock, which therefore has to be declared above it.
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> state;
    std::unique_ptr<SettingsView> view;

    QString settingsPath() const { return home.path() + QStringLiteral("/settings.json"); }

    // With an empty file nothing is written, and the store starts without a settings file unless
    // an earlier make() left one. Without a navigation the window opens on Instructions. A second
    // call in one test needs view and state reset first, since it replaces the stores they point
    // to.
    void make(const QByteArray& file = {}, PaletteSettingsNavigation* navigation = nullptr,
              SettingsStore::FileOperations files = SettingsStore::FileOperations::live())
    {
        if (!file.isEmpty()) {
            // Closed at the end of this block, so the content is on disk before the store is
            // created.
            QFile out(settingsPath());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        settings = std::make_unique<SettingsStore>(settingsPath(), std::move(files), 500ms, &scheduler);
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        inputs.navigation = navigation;
        // A fixed answer, so the tests do not depend on how the machine they run on is set up.
        inputs.launchAtLogin.isEnabled = [] { return false; };
        inputs.shortVersion = QStringLiteral("0.9.0");
        state = std::make_unique<SettingsWindowState>(std::move(inputs));
        view = std::make_unique<SettingsView>(*state);
        view->resize(760, 560);
        view->show();
    }

    // Only the view and the state are taken down here, the view first because it refers to the
    // state. The stores can stay until the fixture itself goes.
    void TearDown() override
    {
        view.reset();
        state.reset();
    }

    // Looks in the question that is up at the moment of the call and gives null when there is none
    // or no button has exactly this title. Tests call it anew for each press, since every question
    // has buttons of its own.
    QAbstractButton* dialogButton(const QString& title) const
    {
        QMessageBox* box = view->confirmation();
        if (!box)
            return nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == title)
                return button;
        }
        return nullptr;
    }
};

TEST_F(SettingsViewTest, HealthyStorageOffersNoRetryAndNoRecoveryRow)
{
    make();
    // A null action button means that the banner offers nothing to do.
    EXPECT_FALSE(view->settingsBanner()->actionButton());
    EXPECT_FALSE(view->recoveryRow()->isVisible());
    EXPECT_FALSE(view->historyBanner()->actionButton());
    EXPECT_EQ(view->settingsBanner()->line().status, QStringLiteral("Settings saved"));
    EXPECT_EQ(view->versionLine()->text(), QStringLiteral("0.9.0"));
}

TEST_F(SettingsViewTest, DamagedSettingsOfferRetryAndTheRecoveryRow)
{
    make("{ damaged");
    ASSERT_TRUE(view->settingsBanner()->actionButton());
    EXPECT_EQ(view->settingsBanner()->actionButton()->title(), QStringLiteral("Retry"));
    EXPECT_TRUE(view->recoveryRow()->isVisible());
    // The history has its own database, which the damaged settings file does not touch.
    EXPECT_FALSE(view->historyBanner()->actionButton());

    // Retry with edits only in memory asks first; Cancel leaves everything.
    settings->updateSettings([](AppSettings& s) { s.launchAtLogin = true; });
    QTest::mouseClick(view->settingsBanner()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Discard this session's settings edits?"));
    ASSERT_TRUE(dialogButton(QStringLiteral("Cancel")));
    dialogButton(QStringLiteral("Cancel"))->click();
    // Cancel withdraws the question but keeps the edit: the store still wants a discard before it
    // reads the file again.
    EXPECT_FALSE(state->showDiscardConfirmation());
    EXPECT_TRUE(settings->requiresDiscardBeforeRetry());

    // Discard reloads the still damaged file and shows its guidance in the row.
    QTest::mouseClick(view->settingsBanner()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogButton(QStringLiteral("Discard Edits and Reload")));
    dialogButton(QStringLiteral("Discard Edits and Reload"))->click();
    EXPECT_FALSE(state->showDiscardConfirmation());
    // The issue can be dereferenced because the reload met the same damaged file, so the store
    // still has one to report.
    EXPECT_EQ(view->recoveryFeedback()->text(), settings->storageHealth().issue()->guidance());

    // Reset goes through its own confirmation.
    QTest::mouseClick(view->resetButton(), Qt::LeftButton);
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Reset settings to defaults?"));
    dialogButton(QStringLiteral("Back Up Original and Reset"))->click();
    // The reset replaces the damaged file, which lifts the write protection; the recovery row and
    // Retry disappear with it.
    EXPECT_FALSE(settings->isWriteProtected());
    EXPECT_FALSE(view->recoveryRow()->isVisible());
    EXPECT_FALSE(view->settingsBanner()->actionButton());
}

// A data folder that can be read but not written: the settings are shown and
// kept in memory, and no reset is offered, since it could neither back up
// nor replace the file.
// A retry would read the same file again and a reset could back up or
// replace nothing: neither is offered, and the state refuses a retry asked
// for all the same.
TEST_F(SettingsViewTest, AReadOnlyDataFolderOffersNoRetryOrReset)
{
    // The live operations with one answer replaced. The folder itself stays writable, so make()
    // can still put the damaged file there.
    SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
    make("{ damaged", nullptr, std::move(files));
    EXPECT_EQ(view->settingsBanner()->line().status, QStringLiteral("Settings: kept for this session only"));
    // The banners name the folder and what lets Scrivlet write there.
    ASSERT_TRUE(state->settingsStore().readOnlyFolder());
    const QString folder = state->settingsStore().readOnlyFolder()->path;
    // %1 is the folder as it reads, %2 what was read from it, and %3 the folder quoted for a
    // shell, since the user is to paste it into a command.
    const QString readFromIt =
        QStringLiteral("Scrivlet cannot write to its data folder %1: %2 read from it, and what changes here is kept "
                       "for this session only. To change that, make the folder writable with chmod u+w %3 and start "
                       "Scrivlet again.");
    // One arg() call with all three values fills the places in a single pass, so a percent sign in
    // the folder's name is not taken for another place.
    EXPECT_EQ(view->settingsBanner()->line().guidance,
              readFromIt.arg(folder, QStringLiteral("the settings shown are"), ReadOnlyFolder::shellWord(folder)));
    // Only the settings store was told of a read-only folder, the history database having been
    // opened as usual; the guidance for the history names the folder all the same.
    EXPECT_EQ(state->historyStorageGuidance(),
              readFromIt.arg(folder, QStringLiteral("the history shown is"), ReadOnlyFolder::shellWord(folder)));
    EXPECT_FALSE(state->offersSettingsRecovery());
    EXPECT_EQ(view->settingsBanner()->actionButton(), nullptr);
    // isVisibleTo() asks whether the widget would show with the view, so the answer does not hang
    // on the view being on screen.
    EXPECT_FALSE(view->resetButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->recoveryRow()->isVisibleTo(view.get())) << "nothing left to show in it";

    state->retrySettings();
    EXPECT_FALSE(state->showDiscardConfirmation());
    EXPECT_EQ(state->recoveryFeedback(), std::nullopt) << "nothing was tried, so nothing is said of it";
    EXPECT_FALSE(view->recoveryRow()->isVisibleTo(view.get()));
}

TEST_F(SettingsViewTest, EscapeOnADialogCountsAsCancel)
{
    make();
    // A fresh id that belongs to no saved target: the question comes up before anything is tested.
    state->requestConnectionTest(Uuid::generate());
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Test this connection?"));
    QTest::keyClick(view->confirmation(), Qt::Key_Escape);
    // Escape leaves no test running and no message behind, just as if nothing had been asked.
    EXPECT_FALSE(state->connectionTest());
    EXPECT_EQ(state->providerFeedback(), std::nullopt);
}

TEST_F(SettingsViewTest, SidebarSelectsTheSectionAndTheHeaderFollows)
{
    make();
    EXPECT_TRUE(view->sidebarRow(Section::Instructions)->isSelected());
    EXPECT_EQ(view->headerTitle()->text(), QStringLiteral("Instructions"));

    QTest::mouseClick(view->sidebarRow(Section::General), Qt::LeftButton);
    EXPECT_EQ(state->section(), Section::General);
    EXPECT_TRUE(view->sidebarRow(Section::General)->isSelected());
    EXPECT_FALSE(view->sidebarRow(Section::Instructions)->isSelected());
    EXPECT_EQ(view->headerTitle()->text(), QStringLiteral("General"));
    EXPECT_EQ(view->headerSubtitle()->text(), QStringLiteral("Palette, clipboard, notifications and app preferences."));

    history->beginStub(QStringLiteral("a prompt"), std::nullopt, std::nullopt);
    // The count follows the store at once, without a flush or a step of the scheduler.
    EXPECT_EQ(view->sidebarRow(Section::History)->count(), QStringLiteral("1"));
    // make() gives the state no recipe store, so this row has no count at all rather than a zero.
    EXPECT_EQ(view->sidebarRow(Section::SavedPrompts)->count(), std::nullopt);
}

// The row with the ring opens its section by Space or by Return, as a
// button with the keys does everywhere else.
TEST_F(SettingsViewTest, SpaceOrReturnOnASidebarRowSelectsItsSection)
{
    make();
    // Every press asks for a section other than the one showing, from Instructions to General,
    // then History, then Providers, so no key can pass on what the one before it did.
    const struct {
        const char* what;
        Qt::Key key;
        Section section;
    } presses[] = {
        {"Space", Qt::Key_Space, Section::General},
        {"Return", Qt::Key_Return, Section::History},
        {"Enter", Qt::Key_Enter, Section::Providers},
    };
    for (const auto& pressed : presses) {
        SCOPED_TRACE(pressed.what);
        SettingsSidebarRow* row = view->sidebarRow(pressed.section);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, pressed.key);
        EXPECT_EQ(state->section(), pressed.section);
        EXPECT_TRUE(row->isSelected());
    }
}

TEST_F(SettingsViewTest, KeyboardFocusStartsOnTheSectionTheWindowOpensOn)
{
    PaletteSettingsNavigation navigation;
    navigation.setSection(Section::History);
    make({}, &navigation);
    // A widget has the focus only while its window is the active one, and the events posted by the
    // activation have to be handled before the focus is looked at.
    const auto activate = [this] {
        QApplication::setActiveWindow(view.get());
        test::drainPostedEvents();
    };
    activate();
    EXPECT_TRUE(view->sidebarRow(Section::History)->hasFocus());

    // Closing only hides the window; opening it again on another section moves the focus there.
    view->hide();
    // Changed while the window is hidden, so the focus has to be placed when it is shown again,
    // not left on the History row that had it.
    navigation.setSection(Section::Providers);
    view->show();
    activate();
    EXPECT_TRUE(view->sidebarRow(Section::Providers)->hasFocus());

    // A request to open the window that is already open on another section.
    navigation.setSection(Section::General);
    // No activate() this time: the window is already active, and the focus has to move with the
    // request itself.
    EXPECT_TRUE(view->sidebarRow(Section::General)->hasFocus());
}

TEST_F(SettingsViewTest, InstructionEditorOpensAndClosesWithItsState)
{
    make();
    state->openInstructionEditor(std::nullopt);
    ASSERT_TRUE(view->instructionEditor());
    state->cancelInstructionEditor();
    EXPECT_FALSE(view->instructionEditor());

    // Closed by the window manager, it is cancelled and opens again.
    state->openInstructionEditor(std::nullopt);
    // A QPointer turns null if closing deletes the editor, where a plain pointer would be left
    // dangling.
    QPointer<InstructionEditorView> shown = view->instructionEditor();
    ASSERT_TRUE(shown);
    shown->close();
    // The close has to reach the state as well; if showEditor() stayed true, the next request to
    // open would change nothing.
    EXPECT_FALSE(state->showEditor());
    EXPECT_FALSE(view->instructionEditor());
    state->openInstructionEditor(std::nullopt);
    ASSERT_TRUE(view->instructionEditor());
    EXPECT_TRUE(view->instructionEditor()->isVisible());
}

// A sheet up over Settings takes the window's look as the Appearance
// setting changes it, either way.
TEST_F(SettingsViewTest, OpenSheetsTakeTheWindowsLookAsItChanges)
{
    make();
    // The sheet is given as a function because it does not exist until open() has run, and the
    // view is asked for it anew after each change.
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> sheet;
        std::function<void()> close;
    } sheets[] = {
        {"instruction sheet", [&] { state->openInstructionEditor(std::nullopt); },
         [&] { return view->instructionEditor(); }, [&] { state->cancelInstructionEditor(); }},
        {"target editor", [&] { state->requestTargetEditor(std::nullopt); }, [&] { return view->targetEditor(); },
         [&] { state->cancelTargetEditor(); }},
    };
    for (const auto& shown : sheets) {
        SCOPED_TRACE(shown.name);
        shown.open();
        ASSERT_TRUE(shown.sheet());
        // Dark first and Light second, so the second step is a change whatever look the window
        // began with. The first sheet ends on Light, which makes both steps real changes for the
        // second.
        for (const PaletteAppearance setting : {PaletteAppearance::Dark, PaletteAppearance::Light}) {
            settings->updateSettings([setting](AppSettings& s) { s.paletteAppearance = setting; });
            EXPECT_EQ(ScrivletTheme::appearanceOf(*shown.sheet()),
                      setting == PaletteAppearance::Dark ? Appearance::Dark : Appearance::Light);
        }
        shown.close();
    }
}

// Set to follow the system, the window and its open sheet take the look the
// application takes from the desktop, each time the desktop changes it.
TEST_F(SettingsViewTest, FollowingTheSystemTheWindowTakesTheDesktopsLookAsItChanges)
{
    make();
    // No value means that the system is followed; with a fixed look in the settings the loop below
    // would prove nothing.
    ASSERT_EQ(settings->settings().paletteAppearance, std::nullopt);
    state->openInstructionEditor(std::nullopt);
    ASSERT_TRUE(view->instructionEditor());
    for (const Appearance desktop : {Appearance::Dark, Appearance::Light}) {
        const test::ApplicationLook look(desktop);
        EXPECT_EQ(ScrivletTheme::appearanceOf(*view), desktop);
        EXPECT_EQ(ScrivletTheme::appearanceOf(*view->instructionEditor()), desktop);
    }
}

TEST_F(SettingsViewTest, SheetsAndDialogsOpenTitledAndCentredOnTheWindow)
{
    make();
    // Moved off its first place so that a dialog put at a default position would not happen to
    // match; the events are then handled so that the frame's position is the new one.
    view->move(90, 60);
    QCoreApplication::processEvents();
    const QPoint centre = view->frameGeometry().center();
    // The assertions leave only this lambda, so a dialog that is missing does not keep the others
    // from being checked.
    const auto expectCentred = [&](QWidget* dialog, const char* name) {
        ASSERT_TRUE(dialog) << name;
        ASSERT_TRUE(dialog->isVisible()) << name;
        EXPECT_FALSE(dialog->windowTitle().isEmpty()) << name;
        const QPoint shown = dialog->frameGeometry().center();
        // The distance is the sum of both directions: one pixel off each way makes 2 and passes,
        // two and one make 3 and fail. Centring an odd size on an even one cannot be exact.
        EXPECT_LE((shown - centre).manhattanLength(), 2) << name << ": " << shown.x() << "," << shown.y();
    };

    state->openInstructionEditor(std::nullopt);
    expectCentred(view->instructionEditor(), "instruction sheet");
    state->cancelInstructionEditor();

    state->requestTargetEditor(std::nullopt);
    expectCentred(view->targetEditor(), "target editor");
    state->cancelTargetEditor();

    state->requestConnectionTest(Uuid::generate());
    expectCentred(view->confirmation(), "message box");
    QTest::keyClick(view->confirmation(), Qt::Key_Escape);
}

TEST_F(SettingsViewTest, AtTheSmallestWindowLongNamesElideAndNothingIsCutAtTheRight)
{
    make();
    // Far longer than a row at the smallest size, so the name has to be shortened for the row to
    // fit.
    const QString longName = QStringLiteral("Rewrite for a reviewer who reads every line of the change twice ")
                             + QStringLiteral("and wants the reasons first");
    settings->updateSettings([&](AppSettings& s) {
        s.instructions.push_back(ImprovementInstruction{Uuid::generate(), longName, QStringLiteral("Be brief."),
                                                        clock.now(), clock.now()});
    });
    view->resize(SettingsView::kMinimumSize);
    for (const Section section : {Section::Instructions, Section::Providers}) {
        state->selectSection(section);
        // Drawn before it is measured, so that the section just selected is laid out at this size.
        test::renderWidget(*view, SettingsView::kMinimumSize);
        for (auto* area : view->currentContent()->findChildren<QAbstractScrollArea*>()) {
            // Areas that are hidden in this section are left out, as nothing of them is shown that
            // could be cut.
            if (!area->isVisibleTo(view.get()))
                continue;
            const QStringList cut = test::cutAtTheRight(*area);
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        }
    }
    // The loop ended on Providers, and the long name is in the list of Instructions.
    state->selectSection(Section::Instructions);
    test::renderWidget(*view, SettingsView::kMinimumSize);
    KitText* name = nullptr;
    for (auto* text : view->currentContent()->findChildren<KitText*>()) {
        // text() still holds the whole name when the row shows less of it, so the label can be
        // found by it; shownText() is what was drawn.
        if (text->text() == longName)
            name = text;
    }
    ASSERT_TRUE(name);
    // Cut to the row, and the row as wide as the list.
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    // An ellipsis alone would also pass for a label squeezed to a few letters; more than half of
    // the content's width shows that the name uses the room there is.
    EXPECT_GT(name->width(), view->currentContent()->width() / 2);
}

TEST_F(SettingsViewTest, Renders)
{
    for (Appearance appearance : test::kAppearances) {
        make("{ damaged");
        // The damaged file cannot take the change, but the setting holds in memory and the window
        // follows it.
        settings->updateSettings([appearance](AppSettings& s) {
            s.paletteAppearance = appearance == Appearance::Dark ? PaletteAppearance::Dark : PaletteAppearance::Light;
        });
        EXPECT_EQ(ScrivletTheme::appearanceOf(*view), appearance);
        state->retrySettings();
        const QImage image = test::renderWidget(*view, QSize(760, 560));
        test::keepRender(image, QStringLiteral("settings-window-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());
        // The next make() replaces the stores, so the view and the state that point to them have
        // to go first.
        view.reset();
        state.reset();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
