#include "views/settings/ProvidersSection.h"

#include "components/KitText.h"
#include "views/settings/SavedAgentRow.h"
#include "views/settings/SettingsView.h"

#include "components/KitTesting.h"
#include "components/QuestionKeys.h"
#include "components/TabWalk.h"
#include "services/settings/ProvidersTesting.h"
#include "support/EventLoop.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::runtimePreference;

class ProvidersSectionTest : public test::ProvidersTest {
protected:
    std::unique_ptr<ProvidersSection> view;

    void show(test::Options options = {}, Appearance appearance = Appearance::Light)
    {
        view.reset();
        build(options);
        view = std::make_unique<ProvidersSection>(*window);
        ScrivletTheme::applyToWindow(*view, appearance);
        view->setAutoFillBackground(true);
        view->resize(560, 900);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        test::ProvidersTest::TearDown();
    }

    // Claude Code connected through setup, shown in the section: its target.
    Uuid connectedClaude()
    {
        installTool(AgentFamily::Claude);
        show();
        connectAll();
        const auto outcome = coordinator->setupOutcome(QStringLiteral("claude"));
        EXPECT_TRUE(outcome && outcome->kind() == AgentSetupOutcome::Kind::Configured);
        return outcome ? outcome->targetID() : Uuid();
    }

    static void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisibleTo(button->window()) && button->isEnabled()) << button->text().toStdString();
        button->click();
    }

    // Removed rows leave on a later turn of the event loop.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QStringList rowNames() const
    {
        QStringList names;
        for (SavedAgentRow* row : view->rows())
            names << row->name()->text();
        return names;
    }
};

TEST_F(ProvidersSectionTest, GroupsFollowTheInputs)
{
    show();
    EXPECT_TRUE(view->rescanButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->rescanButton()->text(), QStringLiteral("Rescan Installed Agents"));
    EXPECT_FALSE(view->cancelButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->workspaceGroup()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->feedback()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->emptyList()->isVisibleTo(view.get()));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_TRUE(view->rows().front()->connectionLine()->isVisibleTo(view.get()));

    setupOpens = false;
    click(view->connectButton());
    EXPECT_EQ(view->feedback()->text(), ProvidersSectionState::kSetupUnavailable);
    EXPECT_TRUE(view->feedback()->isVisibleTo(view.get()));
    click(view->workspaceButton());
    EXPECT_EQ(workspaceOpened, 1);
    click(view->addTargetButton());
    ASSERT_TRUE(window->targetEditor().has_value());
    EXPECT_EQ(window->targetEditor()->existing, std::nullopt);

    show({.withCoordinator = false, .withWorkspace = false});
    EXPECT_TRUE(view->connectButton()->isEnabled());
    EXPECT_FALSE(view->rescanButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->rescanNote()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->workspaceGroup()->isVisibleTo(view.get()));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_FALSE(view->rows().front()->connectionLine()->isVisibleTo(view.get()));
}

TEST_F(ProvidersSectionTest, DiscoveryEntriesAppearAfterARescan)
{
    installTool(AgentFamily::Claude);
    show();
    EXPECT_TRUE(view->discoveryEntries().isEmpty());
    click(view->rescanButton());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return coordinator->phase().isIdle(); }, 60s));
    settle();
    ASSERT_EQ(view->discoveryEntries().size(), 4);
    QStringList names;
    for (QWidget* entry : view->discoveryEntries())
        names << entry->accessibleName();
    EXPECT_TRUE(names.contains(QStringLiteral("Claude Code \u00B7 Found \u00B7 compatible")));
    EXPECT_TRUE(names.contains(QStringLiteral("Grok \u00B7 Not found")));
    const QList<QLabel*> paths = view->discoveryEntries().at(1)->findChildren<QLabel*>();
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths.front()->text(), test::realPath(toolPath(AgentFamily::Claude)));
    EXPECT_EQ(paths.front()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(paths.front()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A tool updated on disk since the check says so at length (asked to
    // connect, the section draws again); in the narrowest window each status
    // line reads whole, on as many lines as it needs: its card has room below.
    test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\n# updated\nexit 0\n", 0755);
    EXPECT_EQ(coordinator->prepareConnectionConsent(), std::nullopt);
    settle();
    view->resize(view->minimumSizeHint().width(), 900);
    test::drainPostedEvents();
    int wrapped = 0;
    for (QWidget* entry : view->discoveryEntries()) {
        const auto* status = entry->findChild<KitText*>();
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->shownText(), status->text());
        EXPECT_GE(status->height(), status->heightForWidth(status->width())) << status->text().toStdString();
        if (status->text().endsWith(QStringLiteral("Rescan Installed Agents to check it"))) {
            EXPECT_GT(status->lineRects().size(), 1u) << "fits on one line: the test shows nothing";
            ++wrapped;
        }
    }
    EXPECT_EQ(wrapped, 1);
}

TEST_F(ProvidersSectionTest, RowActionsReachTheStoreAndTheRowsFollow)
{
    const ImprovementTargetPreference chosen = runtimePreference(QStringLiteral("Chosen"));
    store->setImprovementTarget(chosen);
    show();
    const QString primary = view->rows().front()->name()->text();
    ASSERT_EQ(rowNames(), (QStringList{primary, QStringLiteral("Chosen")}));
    SavedAgentRow* row = view->row(chosen.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Saved agent Chosen"));
    EXPECT_FALSE(row->defaultMarker()->isVisibleTo(row));
    EXPECT_TRUE(row->makeDefaultButton()->isVisibleTo(row));
    EXPECT_FALSE(view->rows().front()->makeDefaultButton()->isVisibleTo(view->rows().front()));

    click(row->hiddenSwitch());
    EXPECT_TRUE(store->settings().improvementTargets->front().hidden.value_or(false));
    EXPECT_TRUE(view->row(chosen.id)->hiddenSwitch()->isChecked());
    EXPECT_TRUE(view->row(chosen.id)->enabledSwitch()->isChecked());

    click(row->makeDefaultButton());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Chosen"), primary}));
    EXPECT_EQ(view->row(chosen.id), row) << "the row moved rather than being rebuilt";
    EXPECT_TRUE(row->defaultMarker()->isVisibleTo(row));
    EXPECT_EQ(view->feedback()->text(), ProvidersSectionState::kDefaultUpdated);

    click(row->editButton());
    ASSERT_TRUE(window->targetEditor().has_value());
    EXPECT_EQ(window->targetEditor()->existing->id, chosen.id);

    // Remove acts at once, from inside the row's own button.
    click(row->removeButton());
    settle();
    EXPECT_EQ(rowNames(), (QStringList{primary}));
    EXPECT_EQ(view->feedback()->text(), ProvidersSectionState::kRemoved);
    click(view->rows().front()->removeButton());
    settle();
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->emptyList()->isVisibleTo(view.get()));
}

// "Remove" acts at once. Pressed by keys, its row goes and the keys go to the
// nearest control whose next press changes nothing: the next row's first
// button that only opens something, or "Add model target…" after the last
// row; never the next row's "Enabled" box, whose Space would turn that agent
// off. Return presses no plain button of this window, so it removes nothing.
TEST_F(ProvidersSectionTest, RemovingARowByKeysLeavesTheKeysWhereTheSameKeyChangesNothing)
{
    // The first button of a row that opens something: its question, else its editor.
    const auto opener = [](SavedAgentRow& row) -> QWidget* {
        return row.testButton()->isVisible() && row.testButton()->isEnabled() ? static_cast<QWidget*>(row.testButton())
                                                                              : row.editButton();
    };
    const struct {
        const char* what;
        // Of the three rows.
        qsizetype removed;
    } cases[] = {
        {"a row above another", 1},
        {"the last row", 2},
    };
    for (const auto& c : cases) {
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            SCOPED_TRACE(std::string(c.what) + (key == Qt::Key_Space ? ", Space" : ", Return"));
            show();
            while (view->rows().size() < 3) {
                store->setImprovementTarget(runtimePreference(QStringLiteral("Saved %1").arg(view->rows().size())));
                settle();
            }
            QApplication::setActiveWindow(view.get());
            ASSERT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
            const QList<SavedAgentRow*> rows = view->rows();
            const Uuid removed = rows.at(c.removed)->row().id;
            QPushButton* remove = rows.at(c.removed)->removeButton();
            remove->setFocus(Qt::TabFocusReason);
            QTest::keyClick(remove, key);
            settle();
            test::drainPostedEvents();

            QWidget* expected = remove;
            if (key == Qt::Key_Space) {
                ASSERT_EQ(view->row(removed), nullptr) << "Space removed nothing";
                expected = c.removed + 1 < rows.size() ? opener(*rows.at(c.removed + 1)) : view->addTargetButton();
            } else {
                ASSERT_EQ(view->rows().size(), rows.size()) << "Return removed a row";
            }
            EXPECT_EQ(QApplication::focusWidget(), expected) << "the keys are on " << test::focusedButtonTitle();

            const AppSettings before = store->settings();
            QTest::keyClick(QApplication::focusWidget(), key);
            settle();
            test::drainPostedEvents();
            EXPECT_EQ(store->settings(), before) << "the same key once more changed the settings";
            // What it opened (a question, the target editor) is put away unanswered.
            window->cancelConnectionTest();
            window->cancelTargetEditor();
        }
    }
}

TEST_F(ProvidersSectionTest, WriteProtectedSettingsDisableTheEditingControls)
{
    damageSettings();
    show();
    EXPECT_TRUE(view->connectButton()->isEnabled());
    EXPECT_FALSE(view->rescanButton()->isEnabled());
    EXPECT_FALSE(view->addTargetButton()->isEnabled());
    ASSERT_EQ(view->rows().size(), 1);
    SavedAgentRow* row = view->rows().front();
    for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{
             row->enabledSwitch(), row->hiddenSwitch(), row->editButton(), row->removeButton(), row->testButton()})
        EXPECT_FALSE(control->isEnabled()) << control->text().toStdString();
    EXPECT_EQ(row->connectionReason()->text(), QStringLiteral("Repair Settings before testing this connection."));
}

TEST_F(ProvidersSectionTest, TheSettingsWindowShowsTheSection)
{
    build();
    SettingsView settingsView(*window);
    window->selectSection(PaletteSettingsSection::Providers);
    EXPECT_TRUE(qobject_cast<ProvidersSection*>(settingsView.currentContent()));
    EXPECT_EQ(settingsView.headerTitle()->text(), QStringLiteral("Providers"));
}

// "Review Sign-In" opens Settings on Providers with the recovery and what
// to do about it whole in view, below however many discovered agents, also
// when the window is made for the request; they stay whole through what
// changes the layout afterwards (the window fitted to a shorter screen, more
// agents found above them) until the user scrolls away; and a second press
// for the same recovery brings them back.
TEST_F(ProvidersSectionTest, ARecoveryOpensWithItsGuidanceWholeInView)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Agy);
    installTool(AgentFamily::Codex);
    build({.withNavigation = true});
    discover();
    window->setProviderFeedback(ProvidersSectionState::kDefaultUpdated);
    const ImprovementRecovery recovery = test::recovery(
        QStringLiteral("Quirn's selected native CLI requires authentication."),
        ImprovementRecovery::Action::NativeAuthentication);
    // Asked for before the window is made, as on the first press.
    navigation->showAgentRecovery(recovery);
    SettingsView settingsView(*window);
    settingsView.resize(SettingsView::kMinimumSize);
    settingsView.show();
    test::drainPostedEvents();
    const auto section = [&] {
        auto* shown = qobject_cast<ProvidersSection*>(settingsView.currentContent());
        EXPECT_TRUE(shown);
        return shown;
    };
    QScrollBar& bar = *section()->scrollArea()->verticalScrollBar();
    const auto wholeInView = [&] {
        QWidget* viewport = section()->scrollArea()->viewport();
        for (QWidget* line : {static_cast<QWidget*>(section()->recoveryMessage()),
                              static_cast<QWidget*>(section()->recoveryGuidance())}) {
            if (!line->isVisible())
                return ::testing::AssertionFailure() << "not shown";
            const QRect shown(line->mapTo(viewport, QPoint()), line->size());
            if (!viewport->rect().contains(shown))
                return ::testing::AssertionFailure()
                       << shown.y() << ".." << shown.bottom() << " of " << viewport->height();
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(section()->recoveryGuidance()->text().contains(QStringLiteral("native sign-in in a terminal")));
    ASSERT_GT(bar.maximum(), 0) << "the section overflows the window";
    EXPECT_TRUE(wholeInView()) << "the window made for the request";

    settingsView.resize(SettingsView::kMinimumSize - QSize(0, 40));
    test::drainPostedEvents();
    EXPECT_TRUE(wholeInView()) << "the window fitted to a shorter screen";

    installTool(AgentFamily::Grok);
    discover();
    test::drainPostedEvents();
    EXPECT_TRUE(wholeInView()) << "an agent found above";

    // The user's own scrolling ends it: a later change leaves the page where
    // the user took it.
    bar.triggerAction(QAbstractSlider::SliderToMinimum);
    settingsView.resize(SettingsView::kMinimumSize);
    test::drainPostedEvents();
    EXPECT_EQ(bar.value(), 0);

    navigation->showAgentRecovery(recovery);
    test::drainPostedEvents();
    EXPECT_TRUE(wholeInView()) << "pressed again after scrolling away";
}

// The row says in full what runs while its test runs, beside the reason
// every other test waits.
TEST_F(ProvidersSectionTest, ARunningTestReadsInFull)
{
    const Uuid target = connectedClaude();
    ASSERT_FALSE(HasFailure());
    settle();
    SavedAgentRow* row = nullptr;
    for (SavedAgentRow* each : view->rows())
        if (each->row().id == target)
            row = each;
    ASSERT_NE(row, nullptr);
    if (!row->testButton()->isEnabled())
        GTEST_SKIP() << "no usable bundled runtime on this machine";
    click(row->testButton());
    window->confirmConnectionTest();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return improve && !improve->calls.empty(); }, 60s));
    settle();
    QApplication::processEvents();
    for (SavedAgentRow* each : view->rows())
        if (each->row().id == target)
            row = each;
    KitText* status = row->connectionStatus();
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Testing connection\u2026"));
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "cut to " << status->width() << " px";
    // As narrow as the Settings window lets the section be (and tall enough
    // to show the row).
    SettingsView settingsView(*window);
    settingsView.state().selectSection(PaletteSettingsSection::Providers);
    const QImage frame = test::renderWidget(settingsView, QSize(640, 860));
    test::keepRender(frame, QStringLiteral("settings-window-providers-testing"));
    for (SavedAgentRow* each : settingsView.findChildren<SavedAgentRow*>()) {
        KitText* shown = each->connectionStatus();
        EXPECT_EQ(shown->text(), QStringLiteral("Testing connection\u2026"));
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "cut to " << shown->width() << " px";
    }
    improve->answer(ImprovementResult{.text = QStringLiteral("Connected.")});
    EXPECT_TRUE(test::runEventLoopUntil([&] { return coordinator->phase().isIdle(); }, 60s));
}

// "Test this connection?" opens with the keys on Cancel, and Tab reaches both
// of its buttons; Return presses the one that has the keys. Once it closes,
// by either answer or Escape, and the window manager gives the Settings
// window the keys back, they are on the row's "Test Connection"; while the
// test it started runs they wait on the row, never on "Edit…", and come
// back to the button when the test ends.
TEST_F(ProvidersSectionTest, TheConnectionQuestionOpensOnCancelAndGivesTheKeysBackToTheRowsButton)
{
    const Uuid target = connectedClaude();
    ASSERT_FALSE(HasFailure());
    view.reset();
    SettingsView settingsView(*window);
    settingsView.state().selectSection(PaletteSettingsSection::Providers);
    settingsView.resize(760, 900);
    settingsView.show();
    const auto testedRow = [&]() -> SavedAgentRow* {
        for (SavedAgentRow* each : settingsView.findChildren<SavedAgentRow*>())
            if (each->row().id == target)
                return each;
        return nullptr;
    };
    ASSERT_NE(testedRow(), nullptr);
    if (!testedRow()->testButton()->isEnabled())
        GTEST_SKIP() << "no usable bundled runtime on this machine";
    using test::focusedButtonTitle;
    const struct {
        const char* name;
        // Tab presses before the key that answers.
        int tabs;
        Qt::Key key;
        bool tests;
    } answers[] = {
        {"Escape", 0, Qt::Key_Escape, false},
        {"Return on Cancel", 0, Qt::Key_Return, false},
        {"Space on Cancel", 0, Qt::Key_Space, false},
        {"Return on Test Connection", 1, Qt::Key_Return, true},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        QApplication::setActiveWindow(&settingsView);
        test::drainPostedEvents();
        SavedAgentRow* row = testedRow();
        row->testButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row->testButton(), Qt::Key_Space);
        test::drainPostedEvents();
        QMessageBox* question = settingsView.confirmation();
        ASSERT_NE(question, nullptr);
        const std::size_t calls = improve ? improve->calls.size() : 0;
        test::answerQuestionByKeys(*question, QStringLiteral("Test Connection"), answer.tabs, answer.key);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(settingsView.confirmation(), nullptr);
        // The question has gone; the window manager activates the Settings window again.
        QApplication::setActiveWindow(&settingsView);
        test::drainPostedEvents();

        if (answer.tests) {
            ASSERT_TRUE(test::runEventLoopUntil([&] { return improve && improve->calls.size() > calls; }, 60s));
            test::drainPostedEvents();
            row = testedRow();
            ASSERT_FALSE(row->testButton()->isEnabled()) << "the test runs";
            EXPECT_EQ(QApplication::focusWidget(), row) << "the keys are on " << focusedButtonTitle();
            improve->answer(ImprovementResult{.text = QStringLiteral("Connected.")});
            ASSERT_TRUE(test::runEventLoopUntil([&] { return coordinator->phase().isIdle(); }, 60s));
            test::drainPostedEvents();
        } else {
            EXPECT_EQ(improve ? improve->calls.size() : 0, calls) << "nothing was sent";
        }
        row = testedRow();
        ASSERT_TRUE(row->testButton()->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), row->testButton()) << "the keys are on " << focusedButtonTitle();
    }
}

TEST_F(ProvidersSectionTest, Renders)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Agy);
    ImprovementTargetPreference hidden = runtimePreference(QStringLiteral("Codex (hidden)"));
    hidden.hidden = true;
    store->setImprovementTarget(hidden);
    store->setImprovementTarget(runtimePreference(QStringLiteral("Antigravity"), QStringLiteral("agy")));
    store->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = hidden.id; });
    for (Appearance appearance : test::kAppearances) {
        show({.withNavigation = true}, appearance);
        discover();
        navigation->setAgentRecovery(test::recovery(QStringLiteral("Quirn's selected native CLI requires authentication."),
                                                    ImprovementRecovery::Action::NativeAuthentication));
        window->setProviderFeedback(ProvidersSectionState::kDefaultUpdated);
        settle();
        const QImage image = test::renderWidget(*view, QSize(600, 1500));
        test::keepRender(image, QStringLiteral("settings-providers-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());

        store->updateSettings([appearance](AppSettings& settings) {
            settings.paletteAppearance =
                appearance == Appearance::Dark ? PaletteAppearance::Dark : PaletteAppearance::Light;
        });
        SettingsView settingsView(*window);
        settingsView.state().selectSection(PaletteSettingsSection::Providers);
        const QImage frame = test::renderWidget(settingsView, QSize(760, 560));
        test::keepRender(frame, QStringLiteral("settings-window-providers-") + test::appearanceName(appearance));
        EXPECT_FALSE(frame.isNull());
    }
}

// Tab goes down the section as it is drawn and stops only on controls that
// show and have a name: never on the scroll area round the section, and
// never back up to a saved agent's controls, built after the buttons below them.
TEST_F(ProvidersSectionTest, TabGoesDownTheSectionAsItIsDrawn)
{
    show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
    ASSERT_EQ(view->rows().size(), 1);
    SavedAgentRow* row = view->rows().front();
    QWidget* first = view->connectButton();
    const QList<QWidget*> stops = test::tabStopsFrom(*first);
    ASSERT_FALSE(stops.isEmpty()) << "Tab never came back to the first control";
    test::expectTabStopsAsDrawn(stops, *view);
    const auto nameOf = [](QWidget* stop) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
        return face ? face->text(QAccessible::Name) : QString();
    };
    const QList<QWidget*> drawn{view->connectButton(), view->rescanButton(), row->enabledSwitch(), row->hiddenSwitch(),
                                row->testButton(), row->editButton(), view->addTargetButton(), view->workspaceButton()};
    qsizetype last = -1;
    for (QWidget* control : drawn) {
        if (!control->isVisible() || !control->isEnabled()) {
            continue;
        }
        const qsizetype at = stops.indexOf(control);
        EXPECT_GT(at, last) << nameOf(control).toStdString() << " out of order";
        last = std::max(last, at);
    }
}

// Tab round the section with a saved agent, in both looks: every stop shows
// its ring, is what assistive tools find with the keys, and reads with a name.
TEST_F(ProvidersSectionTest, EveryStopShowsItsRingAndReadsWithAName)
{
    show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
    ASSERT_EQ(view->rows().size(), 1);
    test::walkTabOrder(*view, *view->connectButton(), QStringLiteral("tab-walk-settings-providers"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
