// The Providers screen on the offscreen platform over the real registry (with
// a fake detector and version probe), the real verdict log and the clipboard
// broker on a fake pasteboard: what each tool's row shows, the buttons'
// effects through real clicks, and renders in both looks.
#include "views/workspace/providers/ProvidersScreenView.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "services/workspace/run/RunState.h"
#include "support/Printers.h"
#include "support/WidgetRendering.h"
#include "views/workspace/providers/ProviderRowViews.h"

#include "components/KitTesting.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Action = ProviderRowAction;

class ProvidersScreenViewTest : public WorkspaceScreenViewTest<> {
protected:
    ProvidersScreenViewTest()
    {
        // Tools where a user's would be, with their versions.
        ProviderRegistry::Dependencies dependencies;
        dependencies.detector = [this](const Provider& provider, const QString&) {
            ++lookups;
            std::unique_lock guard(toolsLock);
            ++waitingLookups;
            released.wait(guard, [&] { return !lookupsHeld; });
            --waitingLookups;
            if (!installedTools.contains(provider.id)) {
                return ClaudeExecutableResolution::notFound();
            }
            return ClaudeExecutableResolution::discovered(
                ExecutableReference{toolFolder + provider.id, Date(1'000), 64});
        };
        dependencies.versionProbe = [](const QString& path) -> std::optional<QString> {
            if (path.endsWith(u"/claude"_s)) {
                return u"v2.0.14"_s;
            }
            if (path.endsWith(u"/llm"_s)) {
                return u"v0.19"_s;
            }
            return std::nullopt;
        };
        dependencies.clock = &clock;
        registry = std::make_unique<ProviderRegistry>(QStringList(), [](const QStringList&) {},
                                                      [] { return QString(); }, std::move(dependencies));
    }

    // A failed check must not leave a pass waiting for the registry's end.
    ~ProvidersScreenViewTest() override { releaseLookups(); }

    // Not settled: the pass that showing it starts is still running.
    ProvidersScreenView& show(Appearance appearance = Appearance::Light,
                              std::function<void(const QString&)> copyLogin = {})
    {
        screen = &showScreen([&] { return new ProvidersScreenView(*state, std::move(copyLogin)); }, appearance,
                             QSize(900, 680), ScreenScroll::Free);
        return *screen;
    }

    void waitForPass()
    {
        ASSERT_TRUE(runEventLoopUntil([&] { return !registry->isScanning(); }, 5s));
        settle();
    }

    ProviderRowView* row(const QString& id) const
    {
        for (ProviderRowView* found : screen->providerRows()) {
            if (found->row().id == id) {
                return found;
            }
        }
        return nullptr;
    }

    static QStringList shownTexts(QWidget* root)
    {
        QStringList texts;
        for (KitText* text : root->findChildren<KitText*>()) {
            if (text->isVisibleTo(root)) {
                texts << text->text();
            }
        }
        for (PillBadge* badge : root->findChildren<PillBadge*>()) {
            if (badge->isVisibleTo(root)) {
                texts << u"["_s + badge->text() + u"]"_s;
            }
        }
        return texts;
    }

    // The texts shown in `root` that a screen reader would not read as a
    // label with that text: every sentence there is one.
    static QStringList notReadAsLabels(QWidget* root)
    {
        QStringList texts;
        for (QWidget* shown : root->findChildren<QWidget*>()) {
            QString text;
            if (auto* kit = qobject_cast<KitText*>(shown)) {
                text = kit->text();
            } else if (auto* badge = qobject_cast<PillBadge*>(shown)) {
                text = badge->text();
            } else if (auto* title = qobject_cast<ProviderTitleRun*>(shown)) {
                text = title->text();
            } else {
                continue;
            }
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(shown);
            if (shown->isVisibleTo(root) &&
                (!read || read->role() != QAccessible::StaticText || read->text(QAccessible::Name) != text)) {
                texts << text;
            }
        }
        return texts;
    }

    static QStringList buttonTitles(QWidget* root)
    {
        QStringList titles;
        for (StyledButton* button : root->findChildren<StyledButton*>()) {
            if (button->isVisibleTo(root)) {
                titles << button->title();
            }
        }
        return titles;
    }

    void click(QWidget* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    QString scanTitle() const
    {
        if (auto* button = qobject_cast<StyledButton*>(screen->scanButton())) {
            return button->title();
        }
        return static_cast<ProvidersScanningFace*>(screen->scanButton())->label()->text() + u" (disabled)"_s;
    }

    // Lookups wait while held, as they do on slow children.
    void holdLookups()
    {
        std::lock_guard guard(toolsLock);
        lookupsHeld = true;
    }
    void releaseLookups()
    {
        {
            std::lock_guard guard(toolsLock);
            lookupsHeld = false;
        }
        released.notify_all();
    }
    bool lookupsWaiting(int count)
    {
        return runEventLoopUntil([&] {
            std::lock_guard guard(toolsLock);
            return waitingLookups == count;
        });
    }
    void install(const QStringList& ids)
    {
        std::lock_guard guard(toolsLock);
        installedTools = ids;
    }
    // Shown again, as a switch back to the screen shows it.
    void showAgain()
    {
        screen->hide();
        screen->show();
    }

    std::condition_variable released;
    bool lookupsHeld = false;
    int waitingLookups = 0;
    std::atomic<int> lookups = 0;
    ProvidersScreenView* screen = nullptr;
    // Where the detector finds every tool.
    QString toolFolder = u"/home/dana/.local/bin/"_s;
};

TEST_F(ProvidersScreenViewTest, BeforeTheFirstPassRowsShowOnlyTheirTitleAndShowingStartsAPass)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s};
    }
    open();
    ProvidersScreenView& view = show();
    // Shown: a pass runs and the scan button waits for it.
    EXPECT_TRUE(registry->isScanning());
    EXPECT_EQ(scanTitle(), u"Scanning… (disabled)"_s);
    EXPECT_FALSE(view.scanButton()->isEnabled());
    EXPECT_EQ(view.subtitle()->text(), u"Checking provider availability…"_s);
    ASSERT_EQ(view.providerRows().size(), 4);
    for (ProviderRowView* shown : view.providerRows()) {
        EXPECT_TRUE(buttonTitles(shown).isEmpty());
        EXPECT_EQ(shown->findChild<KitText*>(u"providerDetail"_s), nullptr);
        EXPECT_EQ(shown->findChild<PillBadge*>(u"providerStatusBadge"_s)->text(),
                  u"Checking provider availability…"_s);
    }

    waitForPass();
    EXPECT_EQ(scanTitle(), u"Scan for CLIs"_s) << "the pass on appear does not look for new tools";
    EXPECT_EQ(view.subtitle()->text(), u"1 discovered · 0 succeeded this session · checked just now"_s);
    EXPECT_EQ(shownTexts(row(u"claude"_s)),
              QStringList({u"Claude Code"_s, u"/home/dana/.local/bin/claude · v2.0.14 · last used never"_s,
                           u"[○ Installed, unverified]"_s, u"[Workspace default]"_s}));
    EXPECT_EQ(shownTexts(row(u"gemini"_s)),
              QStringList({u"Gemini CLI"_s, u"npm install -g @google/gemini-cli"_s, u"[○ Unavailable]"_s}));
    EXPECT_EQ(buttonTitles(row(u"gemini"_s)), QStringList{u"Copy install cmd"_s});
    // Every row has one: assistive tools read whose it is.
    QAccessibleInterface* copy = QAccessible::queryAccessibleInterface(row(u"gemini"_s)->findChild<StyledButton*>());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(QAccessible::Name), u"Gemini CLI: Copy install cmd"_s);
    EXPECT_TRUE(buttonTitles(row(u"claude"_s)).isEmpty());
    EXPECT_TRUE(view.detectedRows().isEmpty());
    EXPECT_EQ(view.callout()->label()->text(), ProviderScreenText::callout());
}

TEST_F(ProvidersScreenViewTest, ShownAgainItDrawsTheLastStatusesAtOnceAndItsPassRedrawsIt)
{
    install({u"claude"_s});
    open();
    ProvidersScreenView& view = show();
    waitForPass();
    const QStringList claude{u"Claude Code"_s, u"/home/dana/.local/bin/claude · v2.0.14 · last used never"_s,
                             u"[○ Installed, unverified]"_s, u"[Workspace default]"_s};
    const QStringList codexMissing{u"Codex CLI"_s, u"npm install -g @openai/codex"_s, u"[○ Unavailable]"_s};
    ASSERT_EQ(shownTexts(row(u"claude"_s)), claude);
    ASSERT_EQ(shownTexts(row(u"codex"_s)), codexMissing);

    // Codex installed meanwhile; the lookups are slow.
    install({u"claude"_s, u"codex"_s});
    holdLookups();
    const int before = lookups;
    showAgain();
    // Drawn before any lookup answered: the last pass's rows, and the wait.
    EXPECT_EQ(shownTexts(row(u"claude"_s)), claude);
    EXPECT_EQ(shownTexts(row(u"codex"_s)), codexMissing);
    EXPECT_EQ(buttonTitles(row(u"codex"_s)), QStringList{u"Copy install cmd"_s});
    EXPECT_EQ(scanTitle(), u"Scanning… (disabled)"_s);
    EXPECT_EQ(view.subtitle()->text(), u"1 discovered · 0 succeeded this session · checked just now"_s);
    ASSERT_TRUE(lookupsWaiting(1));

    // Shown once more while that pass waits: the newer pass is the one that
    // lands, and the older one looks up nothing more.
    showAgain();
    ASSERT_TRUE(lookupsWaiting(2));
    releaseLookups();
    waitForPass();
    EXPECT_EQ(lookups - before, 1 + 4);
    EXPECT_EQ(shownTexts(row(u"codex"_s)),
              QStringList({u"Codex CLI"_s, u"/home/dana/.local/bin/codex · ? · last used never"_s,
                           u"[○ Installed, unverified]"_s}));
    EXPECT_EQ(buttonTitles(row(u"codex"_s)), QStringList{u"Make Workspace default"_s});
    EXPECT_EQ(scanTitle(), u"Scan for CLIs"_s);
    EXPECT_EQ(view.subtitle()->text(), u"2 discovered · 0 succeeded this session · checked just now"_s);
}

TEST_F(ProvidersScreenViewTest, ClosedWhilePassRunsTheScreenLeavesItToTheRegistry)
{
    install({u"claude"_s});
    open();
    show();
    waitForPass();
    install({u"claude"_s, u"gemini"_s});
    holdLookups();
    showAgain();
    ASSERT_TRUE(lookupsWaiting(1));
    // The window and its screen go while the lookup waits.
    window.reset();
    screen = nullptr;
    releaseLookups();
    ASSERT_TRUE(runEventLoopUntil([&] { return !registry->isScanning(); }));
    settle();
    EXPECT_TRUE(registry->status(u"gemini"_s)->isInstalled());
}

TEST_F(ProvidersScreenViewTest, EveryStateInBothLooks)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s, u"codex"_s, u"llm"_s};
    }
    open();
    for (const Appearance appearance : kAppearances) {
        ProvidersScreenView& view = show(appearance);
        waitForPass();
        state->scanForCLIs();
        waitForPass();
        registry->markAuthExpired(u"claude"_s, *registry->status(u"claude"_s)->executableReference,
                                  u"Claude Code says: <b>Invalid API key</b> · Please run /login"_s);
        registry->markHealthy(u"codex"_s, *registry->status(u"codex"_s)->executableReference);
        verdicts->recordRun(ProviderRunRecord{Uuid::generate(), u"codex"_s, std::nullopt, 900, true, u"run"_s,
                                              clock.now().adding(-3 * 3'600)});
        settle();

        EXPECT_EQ(scanTitle(), u"Rescan for CLIs"_s);
        ProviderRowView* claude = row(u"claude"_s);
        EXPECT_EQ(claude->frame()->fill(), ScrivletTheme::Colors::errorBg);
        EXPECT_EQ(claude->frame()->border(), ScrivletTheme::Colors::errorLine);
        EXPECT_EQ(buttonTitles(claude), QStringList({u"Copy login command"_s, u"I signed in, allow retry"_s}));
        // The tool's words, markup and all, as plain text.
        EXPECT_EQ(claude->findChild<KitText*>(u"providerAuthenticationDetail"_s)->text(),
                  u"Claude Code says: <b>Invalid API key</b> · Please run /login"_s);
        EXPECT_EQ(shownTexts(row(u"codex"_s)),
                  QStringList({u"Codex CLI"_s, u"/home/dana/.local/bin/codex · ? · last used 3h ago"_s,
                               u"[● Successful request this session]"_s}));
        EXPECT_EQ(buttonTitles(row(u"codex"_s)), QStringList{u"Make Workspace default"_s});
        ASSERT_EQ(view.detectedRows().size(), 1);
        EXPECT_EQ(shownTexts(view.detectedRows().front()),
                  QStringList({u"/home/dana/.local/bin/llm · v0.19"_s}));
        EXPECT_TRUE(view.detectedRows().front()->frame()->isDashed());
        for (QWidget* shown : std::initializer_list<QWidget*>{claude, row(u"codex"_s), view.detectedRows().front()}) {
            EXPECT_EQ(notReadAsLabels(shown), QStringList()) << shown->objectName().toStdString();
        }

        const QImage image = renderWidget(*window, QSize(900, 680));
        keepRender(image, u"providers-screen-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
        // Narrower than the Workspace window's smallest content: the paths are
        // cut in the middle, nothing goes past the edge.
        window->resize(700, 680);
        settle();
        keepRender(renderWidget(*window, QSize(700, 680)), u"providers-screen-narrow-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
    }
}

// Where the rows are short (the screen's width in a Workspace on a 1280 x 800
// screen at twice the scale, and narrower), a provider's name keeps its room
// before its badges do: they go on below it, and the row's buttons go on
// below the name and badges rather than cut them. No button's title is cut,
// the scan button's included, and nothing goes past the screen's edge.
TEST_F(ProvidersScreenViewTest, ANameKeepsItsRoomBeforeItsBadgesAndNoButtonIsCut)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s, u"codex"_s, u"gemini"_s, u"llm"_s};
    }
    open();
    show();
    waitForPass();
    state->scanForCLIs();
    waitForPass();
    registry->markAuthExpired(u"claude"_s, *registry->status(u"claude"_s)->executableReference,
                              u"Claude Code says: Invalid API key · Please run /login"_s);
    registry->markHealthy(u"codex"_s, *registry->status(u"codex"_s)->executableReference);
    registry->markHealthy(u"gemini"_s, *registry->status(u"gemini"_s)->executableReference);
    state->run().makeActive(u"gemini"_s);
    settle();
    ASSERT_GE(screen->providerRows().size(), 3);
    // The screen's width in a Workspace on 960 x 540, on 1280 x 800 at twice the scale, and narrower.
    for (const int width : {757, 435, 380}) {
        SCOPED_TRACE(width);
        window->resize(width, 680);
        settle();
        for (ProviderRowView* row : screen->providerRows()) {
            const std::string name = row->row().id.toStdString();
            auto* title = row->findChild<KitText*>(u"providerName"_s);
            ASSERT_NE(title, nullptr) << name;
            EXPECT_EQ(title->shownText(), title->text()) << name << "'s name is cut";
            const QRect frame = row->frame()->rect();
            for (PillBadge* badge : row->findChildren<PillBadge*>()) {
                const QRect place(badge->mapTo(row->frame(), QPoint()), badge->size());
                EXPECT_TRUE(frame.contains(place)) << name << ": " << badge->text().toStdString();
                EXPECT_FALSE(place.intersects(QRect(title->mapTo(row->frame(), QPoint()), title->size())))
                    << name << ": " << badge->text().toStdString() << " over the name";
                for (StyledButton* button : row->findChildren<StyledButton*>()) {
                    EXPECT_FALSE(place.intersects(QRect(button->mapTo(row->frame(), QPoint()), button->size())))
                        << name << ": " << badge->text().toStdString() << " under " << button->title().toStdString();
                }
            }
        }
        for (StyledButton* button : screen->findChildren<StyledButton*>()) {
            if (button->isVisibleTo(screen)) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->title().toStdString() << " is cut";
            }
        }
        EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), false);
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
        keepRender(renderWidget(*window, QSize(width, 680)), u"providers-short-rows-%1"_s.arg(width));
    }
}

// A path line is cut only when its row has no room for it: up to the row's
// buttons (or its padding) less the 12-point gap before them.
TEST_F(ProvidersScreenViewTest, APathIsCutOnlyWhenItsRowHasNoRoomForIt)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s, u"codex"_s, u"llm"_s};
        toolFolder = u"/home/dana/.local/share/npm-global/lib/node_modules/@agents/bin/"_s;
    }
    open();
    show();
    waitForPass();
    state->scanForCLIs();
    waitForPass();
    // The screen's width at the window's minimum and default sizes, and narrower.
    for (const int width : {799, 1039, 520}) {
        window->resize(width, 680);
        settle();
        int cut = 0;
        for (KitText* line : screen->findChildren<KitText*>(u"providerDetail"_s)) {
            // The mark and the info the line is in, and the row's frame round them.
            QWidget* lead = line;
            while (lead->parentWidget() && !qobject_cast<ProviderRowFrame*>(lead->parentWidget())) {
                lead = lead->parentWidget();
            }
            QWidget* frame = lead->parentWidget();
            ASSERT_NE(frame, nullptr);
            // Up to the buttons beside it; those gone on below it leave it the row.
            const QRect band = lead->geometry();
            int limit = frame->width() - 16;
            for (StyledButton* button : frame->findChildren<StyledButton*>()) {
                const QRect place(button->mapTo(frame, QPoint(0, 0)), button->size());
                if (button->isVisibleTo(frame) && place.top() <= band.bottom() && place.bottom() >= band.top()) {
                    limit = std::min(limit, place.left());
                }
            }
            const int room = limit - 12 - line->mapTo(frame, QPoint(0, 0)).x();
            if (line->sizeHint().width() <= room) {
                EXPECT_EQ(line->shownText(), line->text()) << "room " << room << " at " << width;
            } else {
                ++cut;
            }
        }
        if (width == 520) {
            EXPECT_GT(cut, 0) << "a narrow screen cuts the paths";
        }
        keepRender(renderWidget(*window, QSize(width, 680)), u"providers-long-paths-%1"_s.arg(width));
    }
}

TEST_F(ProvidersScreenViewTest, TheButtonsActThroughTheStateAndTheRowsFollow)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"claude"_s, u"codex"_s, u"llm"_s};
    }
    open();
    ProvidersScreenView& view = show();
    waitForPass();
    registry->markAuthExpired(u"claude"_s, *registry->status(u"claude"_s)->executableReference, u"expired"_s);
    settle();

    // An unchanged row keeps its widget (and its focus and hover).
    ProviderRowView* gemini = row(u"gemini"_s);
    click(gemini->actionButton(Action::CopyInstallCommand));
    EXPECT_EQ(pasteboard->text, Provider::byID(u"gemini"_s)->installHint);
    EXPECT_EQ(toasts.back(), u"Install command copied"_s);
    EXPECT_EQ(row(u"gemini"_s), gemini);

    click(row(u"claude"_s)->actionButton(Action::CopyLoginCommand));
    EXPECT_EQ(pasteboard->text, Provider::byID(u"claude"_s)->loginCommand);
    EXPECT_EQ(toasts.back(), u"Login command copied — run it in a terminal, then allow retry"_s);

    // The row that holds the clicked button is replaced under it.
    click(row(u"claude"_s)->actionButton(Action::AllowAuthRetry));
    EXPECT_EQ(registry->status(u"claude"_s)->health, ProviderHealth::unverified());
    EXPECT_EQ(toasts.back(), u"Retry allowed — authentication is still unverified"_s);
    EXPECT_EQ(row(u"claude"_s)->frame()->fill(), ScrivletTheme::Colors::elevated);
    EXPECT_TRUE(buttonTitles(row(u"claude"_s)).isEmpty()) << "Claude Code is the default";

    click(row(u"codex"_s)->actionButton(Action::MakeWorkspaceDefault));
    EXPECT_EQ(state->run().activeProviderID(), u"codex"_s);
    EXPECT_TRUE(toasts.back().startsWith(u"Codex CLI active fallback · "_s)) << toasts.back().toStdString();
    EXPECT_NE(row(u"codex"_s)->findChild<PillBadge*>(u"providerDefaultBadge"_s), nullptr);
    EXPECT_EQ(buttonTitles(row(u"claude"_s)), QStringList{u"Make Workspace default"_s});

    // Scan, then Add the tool it found.
    QTest::mouseClick(view.scanButton(), Qt::LeftButton);
    EXPECT_EQ(scanTitle(), u"Scanning… (disabled)"_s);
    waitForPass();
    EXPECT_EQ(scanTitle(), u"Rescan for CLIs"_s);
    ASSERT_EQ(view.detectedRows().size(), 1);
    const int toastCount = toasts.size();
    click(view.detectedRows().front()->addButton());
    EXPECT_TRUE(view.detectedRows().isEmpty());
    ASSERT_EQ(view.providerRows().size(), 5);
    EXPECT_EQ(view.providerRows().back()->row().id, u"llm"_s);
    EXPECT_EQ(shownTexts(view.providerRows().back()).at(1), u"/home/dana/.local/bin/llm · v0.19 · last used never"_s);
    EXPECT_EQ(toasts.size(), toastCount) << "Add says nothing";
    EXPECT_EQ(scanTitle(), u"Rescan for CLIs"_s);
}

TEST_F(ProvidersScreenViewTest, WithACallbackTheLoginCommandGoesOnlyThere)
{
    {
        std::lock_guard guard(toolsLock);
        installedTools = QStringList{u"codex"_s};
    }
    open();
    QStringList handed;
    show(Appearance::Dark, [&](const QString& command) { handed << command; });
    waitForPass();
    registry->markAuthExpired(u"codex"_s, *registry->status(u"codex"_s)->executableReference, u"expired"_s);
    settle();
    pasteboard->acceptsWrites = false;
    click(row(u"codex"_s)->actionButton(Action::CopyLoginCommand));
    EXPECT_EQ(handed, QStringList{u"codex login"_s});
    EXPECT_EQ(pasteboard->writes, 0);
    EXPECT_EQ(toasts, QStringList{u"Login command copied — run it in a terminal, then allow retry"_s});
}

TEST_F(ProvidersScreenViewTest, FollowsEachFieldItShows)
{
    const QList<FieldChange> changes{
        {{u"RunState::ActiveProviderID"_s}, {}, [this] { state->run().makeActive(u"codex"_s); }},
    };
    expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows; the active agent starts afresh.
            window.reset();
            settle();
            preferences([](AppSettings& value) { value = AppSettings(); });
            {
                std::lock_guard guard(toolsLock);
                installedTools = QStringList{u"claude"_s, u"codex"_s};
            }
            open();
            ProvidersScreenView& view = show();
            waitForPass();
            return ShownView{&view, {&view.redraw()}};
        },
        changes);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
