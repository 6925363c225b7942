// The Split Tests screen on the offscreen platform over a Workspace with a
// recording request driver and a real verdict log: the history and its empty
// state, the setup card's menus, switch, editor and gates, where the focus
// goes, and renders in both looks.
#include "views/workspace/splittests/SplitTestsScreenView.h"

#include "components/KitTesting.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "support/WidgetRendering.h"
#include "views/workspace/splittests/SplitTestHistoryList.h"

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Mode = WorkspaceState::TestMode;

const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;
const QString kGemini = u"gemini"_s;

class SplitTestsScreenViewTest : public test::WorkspaceScreenTest {
protected:
    ~SplitTestsScreenViewTest() override
    {
        host.reset();
        test::drainPostedEvents();
    }

    // The screen as the root view holds it: inside a vertical scroll area.
    SplitTestsScreenView& show(Appearance appearance = Appearance::Light, QSize size = {960, 760})
    {
        state->setScreen(WorkspaceScreen::Tests);
        host = std::make_unique<QWidget>();
        ScrivletTheme::applyToWindow(*host, appearance);
        host->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(host.get());
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view = new SplitTestsScreenView(*state);
        scroll->setWidget(view);
        layout->addWidget(scroll);
        host->resize(size);
        host->show();
        settle();
        return *view;
    }

    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    QWidget* focused() const { return host->focusWidget(); }

    QStringList menuNames() const
    {
        QStringList names;
        for (SplitProviderMenuRow* row : view->menuRows()) {
            names << row->row().provider.name + (row->row().isCurrent ? u" (current)"_s : QString());
        }
        return names;
    }

    void record(std::optional<TaskKind> task, std::optional<QString> winner, QStringList losers, bool blind)
    {
        verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), task, std::move(winner), std::move(losers),
                                                 blind ? VerdictSource::BlindTest : VerdictSource::SplitTest, blind,
                                                 clock.now()});
    }

    void renderBothLooks(const QString& name, const std::function<void()>& prepare = {})
    {
        for (const Appearance appearance : test::kAppearances) {
            show(appearance);
            if (prepare) {
                prepare();
                settle();
            }
            test::keepRender(test::renderWidget(*host, host->size()), name + u"-"_s + test::appearanceName(appearance));
        }
    }

    std::unique_ptr<QWidget> host;
    SplitTestsScreenView* view = nullptr;
};

TEST_F(SplitTestsScreenViewTest, AnEmptyHistoryInvitesTheFirstTestAndEveryVerdictIsListed)
{
    install({kClaude, kCodex});
    open();
    // A Compare verdict is not a split test.
    verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), TaskKind::Docs, kClaude, {kCodex},
                                             VerdictSource::Compare, false, clock.now()});
    show();
    ASSERT_NE(view->emptyState(), nullptr);
    EXPECT_EQ(view->historyList(), nullptr);
    EXPECT_EQ(focused(), view->newTestButton()) << "the header's button takes the focus when shown";

    record(TaskKind::Review, kGemini, {kClaude}, true);
    clock.advance(std::chrono::minutes(5));
    record(std::nullopt, std::nullopt, {kCodex, kClaude}, false);
    settle();
    ASSERT_NE(view->historyList(), nullptr) << "the first verdict replaces the empty state";
    const SplitTestHistoryList& list = *view->historyList();
    ASSERT_EQ(list.rows().size(), 2);
    EXPECT_EQ(list.rows()[0].pairText, u"Codex CLI vs Claude Code"_s);
    EXPECT_EQ(list.ageText(0), u"just now"_s);
    EXPECT_EQ(list.ageText(1), u"5m ago"_s);
    EXPECT_EQ(list.height(), 2 * SplitTestHistoryList::rowHeight() + SplitTestHistoryList::kRowSpacing);
    EXPECT_LE(list.width(), 760);

    view->newTestButton()->click();
    settle();
    EXPECT_EQ(state->testMode(), Mode::Setup);
    EXPECT_EQ(view->newTestButton(), nullptr) << "absent while setting up";
    ASSERT_NE(view->setupCard(), nullptr);
    EXPECT_EQ(focused(), view->cancelButton());
    view->cancelButton()->click();
    settle();
    EXPECT_EQ(state->testMode(), Mode::List);
    EXPECT_NE(view->historyList(), nullptr);
}

TEST_F(SplitTestsScreenViewTest, EachSlotsMenuOffersTheInstalledAgentsTheOtherSlotDoesNotHold)
{
    install({kClaude, kCodex, kGemini});
    open();
    state->beginTestSetup();
    show();
    view->picker(SplitSlot::A)->click();
    settle();
    EXPECT_TRUE(view->isMenuOpen(SplitSlot::A));
    EXPECT_EQ(menuNames(), (QStringList{u"Claude Code (current)"_s, u"Gemini CLI"_s}));
    ASSERT_NE(view->providerMenu(), nullptr);
    // Just under the slot's provider button, above the rest of the card.
    const QRect picker(view->picker(SplitSlot::A)->mapTo(view, QPoint(0, 0)), view->picker(SplitSlot::A)->size());
    EXPECT_GE(view->providerMenu()->y(), picker.bottom() - 4);
    EXPECT_LE(view->providerMenu()->y(), picker.bottom() + 12);

    // Opening B's menu closes A's.
    view->picker(SplitSlot::B)->click();
    settle();
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::A));
    EXPECT_EQ(menuNames(), (QStringList{u"Codex CLI (current)"_s, u"Gemini CLI"_s}));

    view->picker(SplitSlot::A)->click();
    settle();
    view->menuRows().at(1)->click();
    settle();
    EXPECT_EQ(state->testAID(), kGemini);
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::A));
    EXPECT_EQ(view->providerMenu(), nullptr);
    EXPECT_EQ(view->picker(SplitSlot::A)->provider().name, u"Gemini CLI"_s);
    view->picker(SplitSlot::B)->click();
    settle();
    EXPECT_EQ(menuNames(), (QStringList{u"Claude Code"_s, u"Codex CLI (current)"_s}));

    // Leaving the mode closes an open menu.
    view->cancelButton()->click();
    settle();
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::B));
    EXPECT_EQ(view->providerMenu(), nullptr);
}

TEST_F(SplitTestsScreenViewTest, TheSetupCardEditsTheSharedRevisionAndGatesTheRun)
{
    install({kClaude, kCodex});
    open(std::nullopt);
    state->beginTestSetup();
    show();
    EXPECT_TRUE(view->placeholder()->isVisibleTo(view));
    EXPECT_FALSE(view->runButton()->isEnabled()) << "no prompt";
    EXPECT_EQ(view->revisionLabel()->text(), u"Current editable revision \u00B7 0"_s);

    view->promptEditor()->setFocus();
    QTest::keyClicks(view->promptEditor(), u"  "_s);
    settle();
    EXPECT_FALSE(view->placeholder()->isVisibleTo(view)) << "blanks hide the hint";
    EXPECT_FALSE(view->runButton()->isEnabled()) << "blanks are no prompt";
    QTest::keyClicks(view->promptEditor(), u"why?"_s);
    settle();
    EXPECT_EQ(state->prompt(), u"  why?"_s);
    EXPECT_EQ(view->revisionLabel()->text(), u"Current editable revision \u00B7 "_s + QString::number(state->editRevision()));
    EXPECT_TRUE(view->runButton()->isEnabled());

    // The switch writes the stored choice at once.
    const bool blind = state->blindTests();
    view->blindToggle()->click();
    EXPECT_EQ(state->blindTests(), !blind);

    // An edit the session refuses keeps the text and says why.
    EXPECT_FALSE(view->editIssue()->isVisibleTo(view));
    state->setEditableText(QString(300 * 1024, u'x'));
    settle();
    EXPECT_EQ(state->prompt(), u"  why?"_s);
    EXPECT_TRUE(view->editIssue()->isVisibleTo(view));
    EXPECT_EQ(view->editIssue()->text(), u"Prompt exceeds the 256 KiB limit. Your previous revision is unchanged."_s);

    state->setTestBID(state->testAID());
    settle();
    EXPECT_FALSE(view->runButton()->isEnabled()) << "the same agent twice";
}

TEST_F(SplitTestsScreenViewTest, ASuccessfulStartMovesTheFocusToTheTitleAndARefusedOneMovesNothing)
{
    install({kClaude, kCodex});
    open();
    state->beginTestSetup();
    show();
    ASSERT_EQ(focused(), view->cancelButton());

    // Codex went away since the last check: refused with a toast, the card stays.
    install({kClaude, kGemini});
    settle();
    view->runButton()->click();
    settle();
    EXPECT_EQ(toasts.last(), u"Select two installed providers before running a Split Test"_s);
    EXPECT_EQ(state->testMode(), Mode::Setup);
    EXPECT_EQ(focused(), view->cancelButton());

    install({kClaude, kCodex});
    settle();
    view->runButton()->click();
    settle();
    EXPECT_EQ(state->testMode(), Mode::Judging);
    EXPECT_EQ(focused(), view->header());
    ASSERT_NE(view->newTestButton(), nullptr);
    EXPECT_FALSE(view->newTestButton()->isEnabled()) << "both slots run";
    complete(kClaude, u"one"_s);
    complete(kCodex, u"two"_s);
    settle();
    EXPECT_TRUE(view->newTestButton()->isEnabled());
}

TEST_F(SplitTestsScreenViewTest, ThePendingAvailabilityCheckIsShownAndHoldsTheRun)
{
    open();
    state->beginTestSetup();
    show();
    EXPECT_TRUE(view->checkNotice()->isVisibleTo(view));
    EXPECT_EQ(view->checkNotice()->text(), *state->providerCheckNotice());
    EXPECT_FALSE(view->runButton()->isEnabled());
    install({kClaude, kCodex});
    settle();
    EXPECT_FALSE(view->checkNotice()->isVisibleTo(view));
    EXPECT_TRUE(view->runButton()->isEnabled());
}

TEST_F(SplitTestsScreenViewTest, RendersInBothLooks)
{
    install({kClaude, kCodex, kGemini});
    open();
    renderBothLooks(u"split-tests-empty"_s);
    record(TaskKind::Review, kGemini, {kClaude}, true);
    clock.advance(std::chrono::hours(3));
    record(std::nullopt, std::nullopt, {kCodex, kClaude}, false);
    clock.advance(std::chrono::minutes(7));
    record(TaskKind::Shell, u"old-tool"_s, {kCodex}, false);
    renderBothLooks(u"split-tests-history"_s);
    state->beginTestSetup();
    renderBothLooks(u"split-tests-setup"_s, [&] { view->picker(SplitSlot::A)->click(); });
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
