#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "app/SettingsContent.h"
#include "components/editing/SessionTextView.h"
#include "components/ToastCenter.h"
#include "platform/KeyboardLayoutWatcher.h"
#include "services/palette/CommandPaletteTesting.h"
#include "support/TemporaryHome.h"
#include "support/WheelTurns.h"
#include "RecordingNotificationTransport.h"
#include "views/compare/CompareWindow.h"
#include "views/history/HistoryView.h"
#include "views/palette/PalettePanelWindow.h"
#include "views/settings/SettingsView.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "stores/RecipeStoreTesting.h"
#include "components/StyledButton.h"
#include "views/workspace/WorkspaceRootDialogView.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceWindowController.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QListWidget>
#include <QScrollBar>
#include <QMenu>
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// A hot-key system that takes every registration.
HotkeyService::CarbonOperations acceptingHotkeys()
{
    // The counter is shared because the callback may be copied with the operations; every copy
    // must go on from the same number.
    auto next = std::make_shared<HotkeyService::HotKeyRef>(0);
    return HotkeyService::CarbonOperations{
        .installHandler = [](const HotkeyService::EventHandler&) { return HotkeyService::kNoErr; },
        .registerHotKey =
            [next](const HotkeyShortcut&, HotkeyService::HotKeyID, std::uint32_t) {
                // Incremented before use, so the first registration gets 1, the second 2, and no
                // two shortcuts share a reference.
                return HotkeyService::RegisterAnswer{HotkeyService::kNoErr, ++*next};
            },
        .unregister = [](HotkeyService::HotKeyRef) { return HotkeyService::kNoErr; },
        .removeHandler = [] {},
    };
}

// The delegate over the palette's real stores, with the Settings content the
// application object injects and the real Compare window; no agent setup can
// be made.
class AppDelegateRoutingTest : public PaletteTest {
protected:
    // The callbacks capture the fixture, whose delegate member is declared last and so is
    // destroyed before the members they use. Stores, navigation, toasts and the content factory
    // are all set before applicationDidFinishLaunching, so that launching finds them in place.
    AppDelegateRoutingTest()
        : delegate(AppDelegate::Options{
              .quit = [] {},
              .isSystemTrayAvailable = [] { return false; },
              .makeNotificationTransport =
                  [this](PromptReadyNotificationTransport::PresentationOptionsFunction) {
                      // Ownership goes to the caller. The fixture keeps a plain pointer to look at
                      // what was scheduled and to call the handler, so it may be used only while
                      // the new owner keeps the transport.
                      auto made = std::make_unique<RecordingTransport>();
                      transport = made.get();
                      return made;
                  },
              .scheduler = &scheduler,
              .hotkeyOperations = acceptingHotkeys(),
              .makeKeyboardLayoutWatcher = [] { return std::make_unique<KeyboardLayoutWatcher>(); },
              .clock = &clock,
              .makeLauncherAdapter = [this] { return LauncherTargetAdapter(system.operations()); },
              .makeCompareWindow = CompareWindow::factory(CompareViewEnvironment{&clock, &scheduler}),
          })
    {
        delegate.setSettingsStore(settings.get());
        delegate.setHistoryStore(history.get());
        delegate.setRecipeStore(recipes.get());
        delegate.setClipboardBroker(broker.get());
        delegate.setImprovementJobs(jobs.get());
        delegate.setSettingsNavigation(&navigation);
        delegate.setToastCenter(&toasts);
        // The factory counts its calls, which lets tests prove the content is built once. It reads
        // recipes when it is called, not when it is installed, so a test that swaps the store
        // before Settings first opens gets content over the new store.
        delegate.windows().setMakeSettingsContent([this] {
            ++contentsBuilt;
            return ScrivletApp::settingsContent(*settings, *history, recipes.get(), &navigation, &delegate);
        });
        delegate.applicationDidFinishLaunching();
    }

    // Queued events are delivered here, while the delegate, the toasts and the navigation model
    // are still alive.
    ~AppDelegateRoutingTest() override { drainPostedEvents(); }

    // Chooses a status menu item by its exact title without popping the menu up. A missing or
    // disabled item fails the test, but a fatal failure here leaves only this helper, so the
    // calling test goes on.
    void trigger(const QString& title)
    {
        // Qt emits this just before a menu appears. It is sent by hand so that whatever listens to
        // it has run before the item is looked up.
        Q_EMIT delegate.statusMenu()->aboutToShow();
        for (QAction* action : delegate.statusMenu()->actions()) {
            if (action->text() == title) {
                ASSERT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
                return;
            }
        }
        FAIL() << title.toStdString();
    }

    // False also when no palette has been made, so it can be asked before the first opening and
    // after quitting.
    bool paletteShown() const { return delegate.windows().palette() && delegate.windows().palette()->isVisible(); }

    // Finds the injected content inside the Settings window. Both the window and the content must
    // exist, so a test has to open Settings first.
    SettingsContent& settingsContent() const
    {
        return *delegate.windows().settingsWindow()->findChild<SettingsContent*>();
    }

    // The tests vary only the action, since that is what the router chooses by. Reason, CLI and
    // message stay fixed so that a whole recovery can be compared afterwards.
    static ImprovementRecovery recoveryFor(ImprovementRecovery::Action action)
    {
        ImprovementRecovery recovery;
        recovery.reason = ImprovementRecovery::Reason::AuthenticationRequired;
        recovery.cli = QStringLiteral("claude");
        recovery.message = QStringLiteral("Sign in to Claude Code.");
        recovery.action = action;
        return recovery;
    }

    // Makes a History entry. The text ends in a line break so that a route which trimmed or
    // rewrote it would fail the comparison.
    static PromptStub entry(const std::optional<QString>& nudge)
    {
        PromptStub stub;
        stub.id = Uuid::generate();
        stub.text = QStringLiteral("Explain the flaky test\r\n");
        stub.instructionID = ImprovementInstruction::seedDefaults().at(1).id;
        // Without a nudge the entry carries no palette metadata at all, which is a different case
        // from metadata whose nudge is empty.
        if (nudge) {
            stub.paletteMetadata = HistoryGroupMetadata{.groupID = Uuid::generate(), .nudge = nudge};
        }
        return stub;
    }

    // The workspace controller and its window may not have been made yet; either one missing
    // counts as not shown.
    bool workspaceShown() const
    {
        const WorkspaceWindowController* workspace = delegate.workspaceController();
        return workspace && workspace->window() && workspace->window()->isVisible();
    }

    // Ties the response to its entry through stubID. The text is passed as it is, so an empty one
    // makes the response that has nothing to save.
    static StubResponse responseTo(const PromptStub& stub, const QString& text)
    {
        StubResponse response;
        response.id = Uuid::generate();
        response.stubID = stub.id;
        response.text = text;
        return response;
    }

    TemporaryHome home;
    // Not owned, and null until the delegate asks for a transport, so tests check it before use.
    RecordingTransport* transport = nullptr;
    PaletteSettingsNavigation navigation;
    int contentsBuilt = 0;
    ToastCenter toasts{scheduler};
    // Declared last on purpose: it is built after everything its callbacks and setters point at,
    // and destroyed before it.
    AppDelegate delegate;
};

TEST_F(AppDelegateRoutingTest, MenuItemsOpenTheOneSettingsWindowOnTheirSection)
{
    const struct {
        QString item;
        PaletteSettingsSection section;
    } cases[] = {
        {QStringLiteral("Saved Prompts\u2026"), PaletteSettingsSection::SavedPrompts},
        {QStringLiteral("History\u2026"), PaletteSettingsSection::History},
        {QStringLiteral("Providers\u2026"), PaletteSettingsSection::Providers},
        {QStringLiteral("Instructions\u2026"), PaletteSettingsSection::Instructions},
        {QStringLiteral("Settings\u2026"), PaletteSettingsSection::General},
    };
    EXPECT_EQ(delegate.windows().settingsWindow(), nullptr) << "made on first use only";
    QWidget* first = nullptr;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.item.toStdString());
        // Opened anew for each row, so that its absence afterwards shows that this very item made
        // it go.
        delegate.openPaletteFromMenu();
        ASSERT_TRUE(paletteShown());
        trigger(row.item);
        QWidget* window = delegate.windows().settingsWindow();
        ASSERT_NE(window, nullptr);
        // The first row stores the window and the later rows compare with it. Closing must
        // therefore hide the window and not delete it.
        first = first ? first : window;
        EXPECT_EQ(window, first) << "the same window every time";
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings"));
        EXPECT_EQ(window->size(), QSize(760, 560)) << "its ideal size";
        EXPECT_EQ(window->minimumSize(), QSize(640, 480));
        EXPECT_GT(window->maximumWidth(), 760) << "it resizes";
        // Two places are checked: the shared navigation model, which records the request, and the
        // state of the content, which decides what is drawn. A request that stopped at the model
        // would pass the first check only.
        EXPECT_EQ(navigation.section(), row.section);
        EXPECT_EQ(settingsContent().state().section(), row.section) << "the window shows the section asked for";
        EXPECT_FALSE(paletteShown()) << "the palette makes way";
        window->close();
        EXPECT_FALSE(window->isVisible());
    }
    // Five rows opened and closed the window, yet the content factory ran once: reopening changes
    // the section and builds nothing.
    EXPECT_EQ(contentsBuilt, 1);

    // Escape and Ctrl+W close it, from wherever the focus is in it.
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
        delegate.openSettingsFromMenu();
        ASSERT_TRUE(first->isVisible());
        // Shortcuts are matched against the active window, so the window is made active before the
        // key is sent.
        QApplication::setActiveWindow(first);
        QTest::keyClick(first, key.key(), key.keyboardModifiers());
        drainPostedEvents();
        EXPECT_FALSE(first->isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(AppDelegateRoutingTest, SettingsOpensCentredOnceAndComesBackWhereItWasLeft)
{
    delegate.openSettingsFromMenu();
    QWidget* window = delegate.windows().settingsWindow();
    ASSERT_NE(window, nullptr);
    // Repeats the choice of screen expected of the router: the one under the mouse pointer, or the
    // primary one when the pointer is on none.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    screen = screen ? screen : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // pos() includes the frame while size() leaves it out, so the rectangle that has to be centred
    // is one of the content's size, placed at the frame's corner.
    EXPECT_EQ(QRect(window->pos(), window->size()).center(), screen->availableGeometry().center());

    // Closed or minimised and opened again, it is not placed afresh.
    const QPoint moved = screen->availableGeometry().topLeft() + QPoint(12, 34);
    window->move(moved);
    window->close();
    // Reopened by another route than the first time, since the position belongs to the window and
    // not to the section asked for.
    delegate.openHistoryFromMenu();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved);
    // Minimised without being closed, so the next opening has to restore a window that was never
    // hidden.
    window->setWindowState(Qt::WindowMinimized);
    delegate.openSettingsFromMenu();
    EXPECT_FALSE(window->isMinimized()) << "restored";
    EXPECT_EQ(window->pos(), moved);
}

// Where it was left may not be on the screens there are when it comes back.
TEST_F(AppDelegateRoutingTest, SettingsLeftOffTheScreenComesBackInsideIt)
{
    delegate.openSettingsFromMenu();
    QWidget* window = delegate.windows().settingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->size(), QSize(760, 560));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // With the frame the window manager (here the offscreen platform) adds.
    const QSize frame = window->frameGeometry().size();
    struct Case {
        const char* name;
        QRect left;
        QRect back;
    };
    // QRect's right() is the last column inside, hence the + 1. With an area 800 wide starting at
    // 0 and a frame 764 wide, the left edge is 799 - 764 + 1 = 36, and the frame covers columns 36
    // to 799. A window that is lost entirely comes back to the nearest edges, here right and top.
    // The row larger than the screen comes last, and each row sets its own size, so none depends
    // on the one before.
    const Case cases[] = {
        {"past the right and bottom edges", QRect(area.right() - 300, area.bottom() - 200, 760, 560),
         QRect(QPoint(area.right() - frame.width() + 1, area.bottom() - frame.height() + 1), frame)},
        {"on no screen at all", QRect(area.x() + 5000, area.y() - 3000, 760, 560),
         QRect(QPoint(area.right() - frame.width() + 1, area.top()), frame)},
        {"larger than the screen, shrunk to it", QRect(-100, 50, area.width() + 400, area.height() + 300), area},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // setGeometry places the content without its frame, so the check after reopening uses
        // frameGeometry to see that the title bar and borders are on screen too.
        window->setGeometry(item.left);
        window->close();
        delegate.openSettingsFromMenu();
        drainPostedEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->frameGeometry(), item.back);
    }
    // Never smaller than this, whatever the screen.
    EXPECT_EQ(window->minimumSize(), QSize(640, 480));
}

// On a screen smaller than its minimum (a 1280 x 800 screen at twice the
// scale) the window gives way, its minimum capped as keepOnScreen caps it, and
// so does every pane: nothing of one lies past the window's edges, and what
// is longer than its room scrolls there, the instructions under the wheel.
TEST_F(AppDelegateRoutingTest, OnAScreenSmallerThanSettingsEveryPaneScrollsToItsEnd)
{
    // Four long instructions are added before the window is made, so that the list is certain to
    // outgrow the small room and the wheel check at the end has something to scroll.
    settings->updateSettings([&](AppSettings& document) {
        for (int more = 0; more < 4; ++more) {
            document.instructions.push_back(ImprovementInstruction{
                Uuid::generate(), QStringLiteral("Added %1").arg(more),
                QStringLiteral("Say what the change does before how it does it. ").repeated(3), clock.now(),
                clock.now()});
        }
    });
    delegate.openSettingsFromMenu();
    QWidget* window = delegate.windows().settingsWindow();
    ASSERT_NE(window, nullptr);
    const QSize room(636, 372);  // 640 x 400 less the window manager's part
    // The minimum is lowered first, because a widget cannot be resized below it. boundedTo takes
    // the smaller value on each axis, so 640 x 480 against 636 x 372 gives 636 x 372.
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    window->resize(room);
    drainPostedEvents();
    // If the layout had forced the window larger, the checks below would measure the wrong room,
    // so the test stops here.
    ASSERT_EQ(window->size(), room);
    for (const PaletteSettingsSection section : PaletteSettingsSections::all) {
        settingsContent().state().selectSection(section);
        drainPostedEvents();
        QWidget* pane = settingsContent().view().currentContent();
        SCOPED_TRACE(pane->metaObject()->className());
        // Mapped into the window's coordinates, so that a pane pushed past an edge shows up
        // however deeply it is nested.
        const QRect shown(pane->mapTo(window, QPoint()), pane->size());
        EXPECT_TRUE(window->rect().contains(shown)) << "pane " << shown.top() << ".." << shown.bottom();
        for (QAbstractScrollArea* area : pane->findChildren<QAbstractScrollArea*>()) {
            // Areas on hidden pages are skipped, as their geometry need not have been laid out for
            // this size.
            if (!area->isVisibleTo(window)) {
                continue;
            }
            // The viewport is measured and not the whole area: if part of it lay outside the
            // window, its last rows could never be scrolled into sight.
            const QRect viewport(area->viewport()->mapTo(window, QPoint()), area->viewport()->size());
            EXPECT_TRUE(window->rect().contains(viewport)) << "viewport " << viewport.top() << ".." << viewport.bottom();
        }
    }
    settingsContent().state().selectSection(PaletteSettingsSection::Instructions);
    drainPostedEvents();
    auto* list = settingsContent().view().currentContent()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    // Without a scroll range the wheel could not move the list, and the last check would say
    // nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "longer than its room";
    test::turnWheel(*list->viewport());
    EXPECT_GT(list->verticalScrollBar()->value(), 0) << "the wheel scrolls it";
}

TEST_F(AppDelegateRoutingTest, HistorySectionActionsReachThePaletteAndCompare)
{
    delegate.openHistoryFromMenu();
    HistoryViewModel& model = settingsContent().historyView().model();
    ASSERT_EQ(settingsContent().view().currentContent(), &settingsContent().historyView());
    EXPECT_EQ(delegate.windows().compareWindow(), nullptr) << "Compare waits for its first use";

    // Run again: Compare composed with the entry's prompt, instruction and nudge.
    const PromptStub nudged = entry(QStringLiteral("Keep it short."));
    // The card's action is called directly, as its button would. No Compare window exists yet, so
    // this is also the call that has to make one.
    model.cardActions(nudged).onRunAgain();
    CompareWindowController* compare = delegate.windows().compareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_TRUE(compare->offersSave()) << "a result is saved through the Workspace";
    // Compared with the entry's own text, trailing line break included.
    EXPECT_EQ(compare->source(), nudged.text);
    EXPECT_EQ(compare->instructionID(), nudged.instructionID);
    EXPECT_EQ(compare->nudge(), QStringLiteral("Keep it short."));

    // Its responses side by side: the same controller, now on the entry's columns.
    const PromptStub plain = entry(std::nullopt);
    std::vector<StubResponse> responses;
    for (const QString& text : {QStringLiteral("First."), QStringLiteral("Second.")}) {
        StubResponse response;
        response.id = Uuid::generate();
        response.stubID = plain.id;
        response.text = text;
        responses.push_back(response);
    }
    model.cardActions(plain).onCompareResponses(plain, responses);
    // Showing old responses must reuse the controller made by Run again; a second one would leave
    // two Compare windows.
    EXPECT_EQ(delegate.windows().compareWindow(), compare);
    EXPECT_TRUE(compare->isHistorical());
    EXPECT_EQ(compare->historicalResponses().size(), 2);

    // Use as input: the palette's editor on the entry, without a nudge it never had.
    model.cardActions(plain).onUseAsInput();
    // Nothing opened the palette earlier in this test, so the action itself has to show it.
    ASSERT_TRUE(paletteShown());
    EXPECT_EQ(delegate.windows().palette()->mode().kind(), ModeKind::Improve);
    EXPECT_EQ(delegate.windows().palette()->draft(), plain.text);
    EXPECT_EQ(delegate.windows().palette()->selectedInstructionID(), plain.instructionID);
    EXPECT_EQ(delegate.windows().palette()->nudge(), QString());

    // Only the presence of the callback is checked, since an empty one means the card offers no
    // save.
    EXPECT_TRUE(model.cardActions(plain).onSaveResponse) << "saving a response goes through the Workspace";
}

// Read from a folder that cannot be written, the library takes no save:
// neither History's responses nor the Compare window's results offer one.
TEST_F(AppDelegateRoutingTest, HistoryAndCompareOfferNoSaveIntoALibraryThatCannotTakeOne)
{
    // The store has to be replaced before either window is made, as both take their answer from
    // the library they find then.
    ASSERT_EQ(delegate.windows().compareWindow(), nullptr);
    const QString file = folder.filePath(QStringLiteral("recipes.sqlite"));
    // Opens a copy of the fixture's own database file in memory, which is what makes the store
    // report a folder it cannot write to.
    std::unique_ptr<RecipeStore> readOnly =
        std::make_unique<RecipeStore>([file] { return SQLiteDatabase::openCopyInMemory(file); });
    ASSERT_TRUE(readOnly->readOnlyFolder());
    // The Settings content and the Compare window are made from here on over it.
    std::swap(recipes, readOnly);
    delegate.setRecipeStore(recipes.get());

    delegate.openHistoryFromMenu();
    const PromptStub stub = entry(std::nullopt);
    EXPECT_FALSE(settingsContent().historyView().model().cardActions(stub).onSaveResponse);
    CompareWindowController* compare = delegate.windows().ensureCompareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_FALSE(compare->offersSave());

    // The delegate gets the writable store back before the swap. Swapping moves ownership and not
    // the object, so the pointer stays right, while the read-only store dies with this test and
    // must not be left in the delegate.
    delegate.setRecipeStore(readOnly.get());
    std::swap(recipes, readOnly);
}

TEST_F(AppDelegateRoutingTest, TheSavedPromptRoutesOpenTheWorkspaceOnRecipes)
{
    // History's "Save as Prompt": the form over that response; the palette stays.
    delegate.openHistoryFromMenu();
    delegate.openPaletteFromMenu();
    ASSERT_TRUE(paletteShown());
    const PromptStub stub = entry(std::nullopt);
    // The save goes through the same callback the History card uses, so the way from History to
    // the Workspace is covered and not just its end.
    settingsContent().historyView().model().cardActions(stub).onSaveResponse(
        stub, responseTo(stub, QStringLiteral("A sharper prompt\r\n")));
    ASSERT_TRUE(workspaceShown());
    WorkspaceState& state = delegate.workspaceController()->state();
    EXPECT_EQ(state.screen(), WorkspaceScreen::Recipes);
    ASSERT_TRUE(state.savePrompt().savePromptForm());
    // The form keeps the response's line break, so the text was not trimmed on the way.
    EXPECT_EQ(state.savePrompt().savePromptForm()->source().text(), QStringLiteral("A sharper prompt\r\n"));
    EXPECT_TRUE(paletteShown()) << "only the library hides the palette";

    // A second save while that form is open is refused and shows nothing.
    const Uuid first = state.savePrompt().savePromptForm()->id();
    // The window is hidden and the screen moved away from Recipes, so that a refused save which
    // still showed the Workspace or changed its screen would be noticed.
    delegate.workspaceController()->window()->hide();
    state.setScreen(WorkspaceScreen::Run);
    const SavePromptSource result(QStringLiteral("From the palette"), std::nullopt, QStringLiteral("Result"), false);
    EXPECT_FALSE(delegate.windows().saveQuickOutputAsPrompt(result));
    EXPECT_FALSE(delegate.windows().saveHistoryResponseAsPrompt(stub, responseTo(stub, QStringLiteral("Other"))));
    EXPECT_FALSE(workspaceShown());
    EXPECT_EQ(state.screen(), WorkspaceScreen::Run);
    // The same ID means the open form was left alone and not replaced by one with the refused
    // text.
    EXPECT_EQ(state.savePrompt().savePromptForm()->id(), first);

    // Nothing to save is refused too.
    state.savePrompt().cancelSavePrompt(first);
    ASSERT_FALSE(state.savePrompt().savePromptForm());
    EXPECT_FALSE(delegate.windows().saveHistoryResponseAsPrompt(stub, responseTo(stub, QString())));
    EXPECT_FALSE(workspaceShown());

    // A palette or Compare result.
    EXPECT_TRUE(delegate.windows().saveQuickOutputAsPrompt(result));
    EXPECT_TRUE(workspaceShown());
    EXPECT_EQ(state.screen(), WorkspaceScreen::Recipes);
    ASSERT_TRUE(state.savePrompt().savePromptForm());
    EXPECT_EQ(state.savePrompt().savePromptForm()->source().text(), QStringLiteral("From the palette"));
    EXPECT_TRUE(paletteShown());
    // Closed so that the library route below starts without a form, and finding none afterwards
    // means something.
    state.savePrompt().cancelSavePrompt(state.savePrompt().savePromptForm()->id());

    // Settings' "Manage library…" shows the library and hides the palette.
    delegate.workspaceController()->window()->hide();
    state.setScreen(WorkspaceScreen::Run);
    delegate.openSavedPromptLibraryFromMenu();
    QPushButton* manage = nullptr;
    // The button is found by its caption, so the test goes through the real Settings page and not
    // straight to the route behind it.
    for (QPushButton* button : delegate.windows().settingsWindow()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Manage library\u2026")) {
            manage = button;
        }
    }
    ASSERT_NE(manage, nullptr);
    manage->click();
    EXPECT_TRUE(workspaceShown());
    EXPECT_EQ(state.screen(), WorkspaceScreen::Recipes);
    // This route shows the library itself; unlike the saves above, it brings no form.
    EXPECT_FALSE(state.savePrompt().savePromptForm());
    EXPECT_FALSE(paletteShown());
}

// The palette's "More Options…" refused because the Workspace holds another
// form or asks a question: the Workspace comes forward with it, still open,
// behind the palette, which keeps its strip and says in one sentence what to
// finish first; once it is answered, More Options opens its form.
TEST_F(AppDelegateRoutingTest, MoreOptionsRefusedBringsTheWorkspaceForwardWithItsFormOrQuestion)
{
    // One job is run to its end, because the palette's save strip needs a finished result. Its
    // text, "A sharper prompt", is what More Options must carry into the form in every row.
    ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), *settings->defaultInstruction(), std::nullopt,
                             {makeTarget(QStringLiteral("Claude Code"))}, std::nullopt));
    // The service is made and called from the event loop, so the answer can be given only once a
    // call is waiting for it.
    ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.front()->call; }));
    services.front()->answer.complete(success(QStringLiteral("A sharper prompt")));
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));

    delegate.windows().openWorkspace();
    drainPostedEvents();
    WorkspaceWindowController& workspace = *delegate.workspaceController();
    WorkspaceState& state = workspace.state();
    // Looked up again at each use, since the alert comes and goes. A box that exists but is hidden
    // counts as none.
    const auto recipesAlert = [&]() -> QMessageBox* {
        QMessageBox* alert = workspace.window()->findChild<QMessageBox*>(QStringLiteral("recipesAlert"));
        return alert && alert->isVisible() ? alert : nullptr;
    };
    const struct {
        const char* name;
        // Opens it in the Workspace.
        std::function<void()> ask;
        // It is still open and shown, as it was.
        std::function<bool()> asking;
        // The user answers it with Cancel.
        std::function<void()> cancel;
    } cases[] = {
        {"another Save as Prompt",
         [&] {
             ASSERT_TRUE(delegate.windows().saveQuickOutputAsPrompt(SavePromptSource(
                 QStringLiteral("Saved from History"), std::nullopt, QStringLiteral("Entry"), false)));
         },
         [&] {
             const auto form = state.savePrompt().savePromptForm();
             return form && form->text() == QStringLiteral("Saved from History");
         },
         [&] { state.savePrompt().cancelSavePrompt(state.savePrompt().savePromptForm()->id()); }},
        {"Clear workspace and recovery copy?",
         [&] {
             // The previous row ended with the window in whatever state More Options left it, so
             // it is shown before its button is clicked.
             workspace.show();
             workspace.rootView()->storageBar()->clearButton()->click();
         },
         [&] {
             const WorkspaceRootDialogView* question = workspace.rootView()->dialog();
             return question && question->isVisible() &&
                    question->title() == QStringLiteral("Clear workspace and recovery copy?");
         },
         [&] { workspace.rootView()->dialog()->cancelButton()->click(); }},
        {"a saved prompt's deletion",
         [&] {
             state.setScreen(WorkspaceScreen::Recipes);
             workspace.show();
             // The store answers later. The loop delivers until the reply holds the new recipe,
             // whose ID is needed to select it.
             Reply<RecipeStoreSnapshot> made;
             ASSERT_TRUE(recipes->createRecipe(QStringLiteral("Standup"), QStringLiteral("What did you do?"), 1,
                                               RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, Uuid::generate(), clock.now(),
                                               made.callback()));
             ASSERT_TRUE(runEventLoopUntil([&] {
                 deliver();
                 return made.value().has_value();
             }));
             RecipeLibraryState& library = state.recipes().recipeLibrary();
             library.selectRecipe(made.value()->recipe.id);
             // Deleting is possible only after the selection has loaded, so the request waits
             // until the library allows it.
             ASSERT_TRUE(runEventLoopUntil([&] {
                 deliver();
                 return library.canDelete();
             }));
             ASSERT_TRUE(library.requestDelete());
             ASSERT_TRUE(runEventLoopUntil([&] { return recipesAlert() != nullptr; }));
         },
         [&] { return recipesAlert() && state.recipes().recipeLibrary().deleteConfirmation().has_value(); },
         [&] { recipesAlert()->escapeButton()->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.ask();
        drainPostedEvents();
        // A fatal failure inside ask leaves only that lambda, so the test itself stops here if the
        // question never opened.
        ASSERT_TRUE(c.asking());
        // Hidden first, so that finding it visible later shows that More Options brought it
        // forward.
        workspace.window()->hide();

        // Asks for the last result, which puts the palette in the Result mode that toggleSave is
        // used from.
        delegate.windows().presentPalette(WindowRouter::PaletteRequest::showResult, QStringLiteral("test"),
                                          std::nullopt, std::nullopt);
        CommandPaletteController& palette = *delegate.windows().palette();
        ASSERT_EQ(palette.mode().kind(), ModeKind::Result);
        palette.toggleSave();
        ASSERT_TRUE(palette.saveForm());

        palette.moreOptions();
        drainPostedEvents();
        EXPECT_TRUE(workspaceShown()) << "the Workspace came forward";
        // The refusal must neither close nor replace what the user has open, so the row's own
        // check is run a second time.
        EXPECT_TRUE(c.asking()) << "with what it holds open";
        EXPECT_EQ(palette.guidance(), CommandPaletteController::moreOptionsBusyMessage());
        EXPECT_TRUE(palette.saveForm()) << "the strip stays";

        c.cancel();
        drainPostedEvents();
        // Covers forms and questions alike: until nothing is open, the second More Options would
        // be refused again.
        EXPECT_FALSE(state.hasOpenFormSheet());
        palette.moreOptions();
        drainPostedEvents();
        const auto form = state.savePrompt().savePromptForm();
        ASSERT_TRUE(form);
        EXPECT_EQ(form->text(), QStringLiteral("A sharper prompt"));
        // Cancelled so that the next row starts with a Workspace that holds nothing.
        state.savePrompt().cancelSavePrompt(form->id());
        drainPostedEvents();
    }
}

TEST_F(AppDelegateRoutingTest, CompareOpensFromBothMenusAndFromThePalette)
{
    // Compare is the first item of the View menu in the main menu, and is reached by position
    // below. The status menu's item is found by its title.
    QMenu* view = nullptr;
    for (QAction* item : delegate.mainMenu()->actions()) {
        if (item->text() == QStringLiteral("View")) {
            view = item->menu();
        }
    }
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->actions().front()->isEnabled());

    delegate.openPaletteFromMenu();
    trigger(QStringLiteral("Compare\u2026"));
    CompareWindowController* compare = delegate.windows().compareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    // A menu brings no text along, so a new Compare window starts empty.
    EXPECT_EQ(compare->source(), QString()) << "an empty compose stage";
    EXPECT_FALSE(paletteShown());
    compare->hide();

    view->actions().front()->trigger();
    // The other menu must bring back the window that was hidden and not make another.
    EXPECT_EQ(delegate.windows().compareWindow(), compare);
    EXPECT_TRUE(compare->isVisible());
    compare->hide();

    // The palette hands its query over.
    delegate.openPaletteFromMenu();
    delegate.windows().palette()->setQuery(QStringLiteral("Rename the module"));
    delegate.windows().palette()->openCompare();
    EXPECT_EQ(delegate.windows().compareWindow(), compare);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->source(), QStringLiteral("Rename the module"));
    // The palette passes no instruction of its own choosing here, so Compare ends up on the
    // default one.
    EXPECT_EQ(compare->instructionID(), settings->defaultInstruction()->id);
}

// Typed in the Compare window, which Escape hid: the palette's Compare
// command with nothing searched brings it back as the menu's Compare… does,
// the typed prompt still there.
TEST_F(AppDelegateRoutingTest, ThePalettesCompareWithAnEmptySearchKeepsWhatWasTypedInCompare)
{
    // Opens the palette and presses its Compare shortcut. The query is checked first, because any
    // text in it would be handed over and replace what Compare holds. A failure here leaves only
    // the lambda, so callers check the window themselves.
    const auto paletteCompare = [this] {
        delegate.openPaletteFromMenu();
        CommandPaletteController& palette = *delegate.windows().palette();
        ASSERT_EQ(palette.query(), QString());
        ASSERT_TRUE(palette.handleKey(PaletteKeyEvent::press(Qt::Key_L, Qt::ControlModifier), false));
        drainPostedEvents();
    };
    paletteCompare();
    CompareWindowController* compare = delegate.windows().compareWindow();
    ASSERT_TRUE(compare && compare->isVisible());
    CompareWindow* window = nullptr;
    // The controller is not the widget, so the window is searched for among the top-level ones;
    // the first match is kept.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        window = window ? window : qobject_cast<CompareWindow*>(top);
    }
    ASSERT_NE(window, nullptr);
    SessionTextView* prompt = nullptr;
    for (SessionTextView* editor : window->findChildren<SessionTextView*>()) {
        // The window may hold several editors of this type; the accessible name singles out the
        // prompt.
        prompt = editor->accessibleName() == QStringLiteral("Compare prompt") ? editor : prompt;
    }
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    QTest::keyClicks(prompt, QStringLiteral("Typed in Compare"));
    // Escape goes to the window itself, which must hide with its content kept, as the check after
    // reopening relies on it.
    QTest::keyClick(window, Qt::Key_Escape);
    drainPostedEvents();
    ASSERT_FALSE(compare->isVisible());

    paletteCompare();
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->source(), QStringLiteral("Typed in Compare"));
}

TEST_F(AppDelegateRoutingTest, CompareAndSettingsKeysWorkInTheApplicationsWindows)
{
    // Makes the window active before the key is sent, because a shortcut is matched against the
    // active window, then delivers what the key has posted.
    const auto press = [](QWidget& window, Qt::Key key) {
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, key, Qt::ControlModifier);
        drainPostedEvents();
    };
    // Opened on Instructions, so that General at the end can only have come from the shortcut
    // pressed in Compare.
    delegate.openInstructionsFromMenu();
    QWidget* settingsWindow = delegate.windows().settingsWindow();
    ASSERT_NE(settingsWindow, nullptr);
    press(*settingsWindow, Qt::Key_L);
    CompareWindowController* compare = delegate.windows().compareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible()) << "Ctrl+L in Settings opens Compare";

    // Closed so that finding it visible after Ctrl+, means it was opened again.
    settingsWindow->close();
    QWidget* compareWindow = QApplication::activeWindow();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Found by the start of its title among the visible windows. The active window is only the
        // fallback if none matches.
        if (top->windowTitle().startsWith(QStringLiteral("Improve Prompt")) && top->isVisible()) {
            compareWindow = top;
        }
    }
    ASSERT_NE(compareWindow, nullptr);
    press(*compareWindow, Qt::Key_Comma);
    EXPECT_TRUE(settingsWindow->isVisible()) << "Ctrl+, in Compare opens Settings";
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::General);
}

// A press on the status item leaves the palette shown: hidden by it, the
// palette would end the application's activation and the menu with it. The
// menu takes the palette away as it closes, before its chosen item acts.
TEST_F(AppDelegateRoutingTest, TheStatusMenuHidesThePaletteAsItCloses)
{
    // A middle press opens no menu: it hides the palette like any click away.
    delegate.openPaletteFromMenu();
    ASSERT_TRUE(paletteShown());
    Q_EMIT delegate.statusItem()->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(paletteShown());

    QMenu& menu = *delegate.statusMenu();
    // Clicks the item where it is drawn, with the menu open. That runs the real order of closing
    // first and acting second, which triggering the action directly, as the fixture's helper does,
    // would skip.
    const auto choose = [&menu](const QString& title) {
        for (QAction* action : menu.actions()) {
            if (action->text() == title) {
                QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
            }
        }
    };
    const struct {
        const char* name;
        std::function<void()> close;
        // Escape leaves the palette hidden. Open Command Palette ends with it shown, because the
        // menu hides it while closing and the chosen item then opens it again.
        bool paletteAfter;
    } cases[] = {
        {"Escape", [&menu] { QTest::keyClick(&menu, Qt::Key_Escape); }, false},
        {"Open Command Palette chosen", [&choose] { choose(QStringLiteral("Open Command Palette")); }, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        delegate.openPaletteFromMenu();
        ASSERT_TRUE(paletteShown());
        Q_EMIT delegate.statusItem()->activated(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(menu.isVisible());
        EXPECT_TRUE(paletteShown()) << "the palette stays under the open menu";
        row.close();
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(paletteShown(), row.paletteAfter);
    }
}

TEST_F(AppDelegateRoutingTest, PaletteAndRecoveriesOpenSettingsOnTheirSection)
{
    delegate.openPaletteFromMenu();
    delegate.windows().palette()->openSettings(PaletteSettingsSection::Instructions);
    ASSERT_NE(delegate.windows().settingsWindow(), nullptr);
    EXPECT_TRUE(delegate.windows().settingsWindow()->isVisible());
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::Instructions);

    // Every recovery but setup opens Providers with the recovery on the navigation model.
    for (const auto action : {ImprovementRecovery::Action::Settings, ImprovementRecovery::Action::NativeAuthentication,
                              ImprovementRecovery::Action::InspectProject}) {
        // The section is set back and the window closed before each recovery, so every row has to
        // move both by itself.
        navigation.setSection(PaletteSettingsSection::General);
        delegate.windows().settingsWindow()->close();
        const ImprovementRecovery recovery = recoveryFor(action);
        EXPECT_TRUE(delegate.windows().openAgentRecovery(recovery));
        EXPECT_EQ(navigation.section(), PaletteSettingsSection::Providers);
        // The whole recovery is compared, so the page gets its message and CLI as well as the
        // action.
        EXPECT_EQ(navigation.agentRecovery(), recovery);
        EXPECT_TRUE(delegate.windows().settingsWindow()->isVisible());
    }
    // Without an agent-setup coordinator a setup recovery opens nothing.
    EXPECT_FALSE(delegate.windows().openAgentRecovery(recoveryFor(ImprovementRecovery::Action::Setup)));
    EXPECT_EQ(delegate.windows().agentSetupWindow(), nullptr);
    // The palette's request and three recoveries all opened the same content.
    EXPECT_EQ(contentsBuilt, 1);
}

TEST_F(AppDelegateRoutingTest, NotificationsOpenThePaletteOnTheirOwnResult)
{
    // Must be on before the job ends, since the notification is scheduled for a finished result.
    delegate.setNotificationsEnabled(true);
    const auto enabled = [&] { return settings->settings().promptReadyNotificationsEnabled == true; };
    EXPECT_FALSE(enabled()) << "the switch is stored later, not in the call";
    ASSERT_TRUE(runEventLoopUntil(enabled));

    // Two targets give one group with two attempts, which is what lets a notification name a
    // result other than the selected one.
    ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), *settings->defaultInstruction(), std::nullopt,
                             {makeTarget(QStringLiteral("Claude Code")), makeTarget(QStringLiteral("Codex"))},
                             std::nullopt));
    for (std::size_t index : {0u, 1u}) {
        // The size is checked before the index, as the second service may not exist yet while the
        // loop runs. The answers are numbered 0 and 1 to tell them apart.
        ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        services[index]->answer.complete(success(QStringLiteral("Better prompt number %1").arg(index)));
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return transport && !transport->scheduled.empty(); }));
    // A copy, so its IDs stay usable even if the jobs object moves on to another group.
    const ImprovementJobGroup group = *jobs->group();
    ASSERT_EQ(group.attempts.size(), 2u);

    // Open names the group and the result: the palette shows that result,
    // not the one the group selected.
    const Uuid second = group.attempts[1].id;
    // If the group had selected the second result itself, opening that one would prove nothing.
    ASSERT_NE(jobs->lastResult()->selectedResultID, second);
    // Calls the handler as the desktop would when the user presses Open on the notification.
    transport->handler(QStringLiteral("OPEN"), group.id, second);
    ASSERT_TRUE(paletteShown());
    EXPECT_EQ(delegate.windows().palette()->mode().kind(), ModeKind::Result);
    ASSERT_TRUE(delegate.windows().palette()->displayedResult());
    EXPECT_EQ(delegate.windows().palette()->displayedResult()->groupID, group.id);
    EXPECT_EQ(delegate.windows().palette()->displayedResult()->selectedResultID, second);

    // The General section shows the notification problem as it arises, and its switch reaches the coordinator.
    delegate.openSettingsFromMenu();
    GeneralSectionState& general = settingsContent().generalState();
    int redraws = 0;
    QObject::connect(&general, &GeneralSectionState::changed, [&] { ++redraws; });
    // The group ID is new and belongs to no job, so the result cannot be opened and the delegate
    // has to report an issue. The redraw counter is connected just before, to catch the page being
    // told of it.
    transport->handler(QStringLiteral("OPEN"), Uuid::generate(), second);
    ASSERT_TRUE(delegate.readyNotifications()->issue());
    EXPECT_EQ(general.notificationStatus(), delegate.readyNotifications()->issue());
    EXPECT_GT(redraws, 0) << "the status line is read again";
    general.setNotificationsEnabled(false);
    // Taken from what was really scheduled, so the withdrawal must name that same notification. It
    // arrives later, hence the wait.
    const QString identifier = transport->scheduled.front().identifier;
    EXPECT_TRUE(runEventLoopUntil([&] {
        return std::any_of(transport->removals.begin(), transport->removals.end(),
                           [&](const QStringList& removed) { return removed.contains(identifier); });
    })) << "switching notifications off withdraws the one delivered";
}

TEST_F(AppDelegateRoutingTest, TheGeneralSectionActsThroughTheDelegate)
{
    delegate.openPaletteFromMenu();
    delegate.openSettingsFromMenu();
    // Comparing with a string_view compares the characters; two plain C strings would be compared
    // by address.
    ASSERT_EQ(settingsContent().view().currentContent()->metaObject()->className(),
              std::string_view("scrivlet::GeneralSection"));
    GeneralSectionState& general = settingsContent().generalState();

    // A new palette shortcut is put in force by the delegate's hot key, then kept.
    const HotkeyShortcut shortcut{35, HotkeyShortcut::kCommand | HotkeyShortcut::kShift};
    // Succeeds because the fixture's hot-key system accepts every registration. The settings are
    // read straight after, so the shortcut must be stored within the call.
    EXPECT_TRUE(general.updatePaletteShortcut(shortcut));
    EXPECT_EQ(settings->settings().globalHotkey, shortcut);

    // A new keyboard layout redraws the shortcut field.
    int redraws = 0;
    QObject::connect(&general.recorder(), &HotkeyRecorder::changed, [&] { ++redraws; });
    ASSERT_NE(delegate.keyboardLayoutWatcher(), nullptr);
    // Emitted by hand in place of a real layout change. Exactly one redraw is expected, so a
    // second connection would fail here as well.
    Q_EMIT delegate.keyboardLayoutWatcher()->keyboardLayoutDidChange();
    EXPECT_EQ(redraws, 1);

    // A permission request hides the palette first.
    delegate.openPaletteFromMenu();
    ASSERT_TRUE(paletteShown());
    general.requestLauncherPermission(GeneralSectionState::Permission::Accessibility);
    EXPECT_FALSE(paletteShown());
}

TEST_F(AppDelegateRoutingTest, WithoutSettingsContentTheRoutesReportNothingOpened)
{
    // Has no settings store, no jobs and no content factory, so each route meets the lack of what
    // it needs. Only the navigation model is shared with the fixture.
    AppDelegate bare(AppDelegate::Options{.quit = [] {}, .isSystemTrayAvailable = [] { return false; }});
    bare.setSettingsNavigation(&navigation);
    EXPECT_FALSE(bare.windows().openSettingsForRecovery());
    bare.windows().openSettings(PaletteSettingsSection::History);
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::History) << "the section is still recorded";
    EXPECT_EQ(bare.windows().settingsWindow(), nullptr);

    int opened = 0;
    // An injected action takes the place of the delegate's own window, and the route then reports
    // success because something was there to open it.
    bare.windows().setOpenSettingsAction([&] { ++opened; });
    EXPECT_TRUE(bare.windows().openSettingsForRecovery());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(bare.windows().compareWindow(), nullptr);
    EXPECT_EQ(bare.windows().ensureCompareWindow(), nullptr) << "Compare needs the settings and the jobs";
}

TEST_F(AppDelegateRoutingTest, NothingOpensOnceQuitHasBegun)
{
    delegate.quitApp();
    // Checked right after the call, so quitting is prepared before quitApp returns and everything
    // below meets that state.
    ASSERT_TRUE(delegate.isTerminationPrepared());
    for (const QString& item : {QStringLiteral("Open Command Palette"), QStringLiteral("Compare\u2026"),
                                QStringLiteral("Saved Prompts\u2026"), QStringLiteral("History\u2026"),
                                QStringLiteral("Providers\u2026"), QStringLiteral("Instructions\u2026"),
                                QStringLiteral("Settings\u2026")}) {
        // The helper also demands that the item is enabled, so the refusal comes from the routes
        // and not from greyed-out items.
        trigger(item);
    }
    delegate.windows().runHistoryAgain(entry(QStringLiteral("Keep it short.")));
    delegate.windows().useHistoryStub(entry(std::nullopt));
    delegate.togglePopover();
    EXPECT_FALSE(delegate.windows().openSettingsForRecovery());
    EXPECT_FALSE(delegate.windows().openAgentSetup());
    EXPECT_FALSE(delegate.windows().openAgentRecovery(recoveryFor(ImprovementRecovery::Action::Settings)));
    // The ensure functions normally make what is missing; now they must return null, so that no
    // window or coordinator appears during shutdown.
    EXPECT_EQ(delegate.windows().ensureCompareWindow(), nullptr);
    EXPECT_EQ(delegate.windows().ensureAgentSetupCoordinator(), nullptr);
    EXPECT_EQ(delegate.windows().ensureCommandPalette(), nullptr);
    const PromptStub stub = entry(std::nullopt);
    EXPECT_FALSE(delegate.windows().openSavedPromptLibrary());
    EXPECT_FALSE(delegate.windows().saveHistoryResponseAsPrompt(stub, responseTo(stub, QStringLiteral("Kept"))));
    EXPECT_FALSE(delegate.windows().saveQuickOutputAsPrompt(
        SavePromptSource(QStringLiteral("Kept"), std::nullopt, QStringLiteral("Result"), false)));
    // No controller at all, so the refused saves and the library route did not even make a hidden
    // Workspace.
    EXPECT_EQ(delegate.workspaceController(), nullptr);

    EXPECT_FALSE(paletteShown());
    EXPECT_EQ(delegate.windows().compareWindow(), nullptr);
    EXPECT_EQ(delegate.windows().settingsWindow(), nullptr);
    EXPECT_EQ(contentsBuilt, 0);
    // A recovery that opens normally moves the section to Providers. The one refused above must
    // leave it alone.
    EXPECT_EQ(navigation.section(), PaletteSettingsSection::General) << "the last section asked for is kept";
}

TEST_F(AppDelegateRoutingTest, QuitShutsAnOpenCompareWindowDown)
{
    delegate.windows().openCompare();
    CompareWindowController* compare = delegate.windows().compareWindow();
    ASSERT_TRUE(compare && compare->isVisible());
    delegate.quitApp();
    // The controller outlives the shutdown and can still be asked: quitting stops it as well as
    // hiding its window.
    EXPECT_TRUE(compare->isStopped());
    EXPECT_FALSE(compare->isVisible());
    // The window already exists here, so this covers showing an old one after quitting, where the
    // test above covers making a new one.
    delegate.windows().openCompare();
    EXPECT_FALSE(compare->isVisible());
}

// A null delegate stands for one that has been destroyed. The factory still returns a widget, so
// its caller gets something to place in a window, but one without a SettingsView.
TEST_F(AppDelegateRoutingTest, SettingsContentBuiltAfterTheDelegateIsGoneIsEmpty)
{
    const std::unique_ptr<QWidget> content =
        ScrivletApp::settingsContent(*settings, *history, recipes.get(), &navigation, nullptr);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->findChild<SettingsView*>(), nullptr);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
