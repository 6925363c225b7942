/*
 * Tests the palette's Improve editor and result view from draft to answer: drafts are submitted to
 * services that the test answers itself, and the panel is then checked for texts, geometry, focus,
 * accessibility and painted pixels. Time and storage move when a test moves them: it advances the
 * clock or the scheduler, flushes the history and drains posted events before it reads the window.
 * PaletteSectionsTest wraps the common paths, settle to reach a result and improveEnding to end a
 * draft with a given outcome. The free functions measure what is visible, and `screens` sets the
 * room the panel may use.
 */
#include "PaletteViewsTesting.h"

#include "components/LookChecks.h"
#include "components/TabWalk.h"

#include "components/AccessibleInterfaces.h"
#include "components/KitText.h"
#include "components/ShownAgain.h"
#include "components/StyledButton.h"
#include "foundation/Text.h"
#include "components/editing/SessionTextView.h"
#include "models/improve/ImprovementFailure.h"
#include "models/improve/ScrivletError.h"
#include "models/palette/PaletteSectionText.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PaletteResultView.h"
#include "views/palette/PaletteRunningView.h"
#include "views/palette/PaletteSaveStrip.h"
#include "support/AccessibleTree.h"
#include "support/WheelTurns.h"
#include "support/WindowClosing.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The widgets shown while it watches, each time one shows (hidden first or new).
class ShownWidgets final : public QObject {
public:
    // The filter sits on the application, so it also sees widgets created after this object.
    // Construct it just before the action under test, since it knows nothing of earlier shows; Qt
    // drops the filter when the object is destroyed.
    ShownWidgets() { qApp->installEventFilter(this); }
    bool showed(const QWidget* widget) const { return shown_.contains(widget); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous shows come from the window system, such as a restored window, and are left
        // out. The stored pointers are compared but not dereferenced, so a widget may be deleted
        // while its address stays in the list. Returning false lets the event go on to its target.
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            shown_.append(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    QList<const QWidget*> shown_;
};

class PaletteSectionsTest : public PaletteViewsTest {
protected:
    // Neither accessor checks the pointer it dereferences. Each call fetches the section anew, so
    // prefer calling again after a mode change to keeping a reference.
    PaletteImproveView& improveView() { return *window->view().improveView(); }
    PaletteResultView& resultView() { return *window->view().resultView(); }

    void edit(const QString& draft)
    {
        // Both optional arguments stay empty, so this opens a plain draft. The drain afterwards is
        // what lets callers read the view right away.
        palette->openEditor(draft, std::nullopt, std::nullopt);
        drainPostedEvents();
    }

    // One attempt per answer, each taking 2.4 s, while the palette shows the group.
    void settle(std::vector<AttemptOutcome> answers)
    {
        // Targets are numbered from 1, so answers[0] belongs to Agent 1. The attempts run one
        // after another in that order, which lets one index address both the service and its
        // answer.
        QList<ImprovementTarget> targets;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            targets << makeTarget(QStringLiteral("Agent %1").arg(i + 1));
        }
        // The ASSERT macros return from this helper only. A caller goes on after such a failure
        // unless it asks HasFatalFailure.
        ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), makeInstruction(), std::nullopt, targets,
                                 std::nullopt));
        // Opened after the submission, so the palette comes up on the running group instead of the
        // search.
        open();
        ASSERT_EQ(palette->mode().kind(), ModeKind::Running);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // Each attempt gets its own service, whose call is set once the attempt has started,
            // so the answer waits for both. After the answer the loop waits for either the next
            // service or the end of the group, because the last attempt has no successor.
            ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > i && services[i]->call; }));
            // Moved between the call and its answer, so the time counts towards the attempt. This
            // is the 2.4s that the result's metadata line shows later.
            clock.advance(std::chrono::milliseconds(2'400));
            services[i]->answer.complete(std::move(answers[i]));
            ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning() || services.size() > i + 1; }));
        }
        // The settings document's save is done and the history's writes have
        // ended on its queue: no storage banner.
        scheduler.advance(std::chrono::seconds(1));
        history->flush();
        drainPostedEvents();
        ASSERT_EQ(palette->mode().kind(), ModeKind::Result);
        ASSERT_EQ(jobs->storageGuidance(), std::nullopt);
    }

    // An Improve of a draft that ends with `outcome`.
    void improveEnding(AttemptOutcome outcome)
    {
        edit(QStringLiteral("Fix the login bug in the sign-in form"));
        // A target has to be chosen here: with none, Improve is refused, no service starts and the
        // wait below would run out.
        palette->selectTarget(ImprovementTarget::defaultID());
        // Taken before the click, because earlier cases of the same test leave their services in
        // the list: with two already there, this attempt is services[2].
        const std::size_t index = services.size();
        improveView().improveButton()->click();
        ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        services[index]->answer.complete(std::move(outcome));
        // Waits for the end of the job, not for the view to follow it, so callers drain the posted
        // events before they read the view.
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
    }

    // A case arranged on a palette hidden first, with More Options free and
    // the last heads-up message gone, once the posted events ran.
    void arrangeAfresh(const std::function<void()>& arrange)
    {
        palette->hide();
        // Undoes a case that made More Options refuse, so that one row of a table does not decide
        // the outcome of the next.
        moreOptionsOpen = true;
        scheduler.advance(std::chrono::seconds(6));
        arrange();
        // Handling one batch of events can post another, so the queue is drained several times.
        // Five turns is a fixed bound, not a wait for a condition.
        for (int turn = 0; turn < 5; ++turn) {
            drainPostedEvents();
        }
    }

    // The panel is as tall as what its mode shows once the posted events ran.
    void expectFitted()
    {
        drainPostedEvents();
        // Asked for at the window's present width, since wrapped text changes its height with the
        // width. The tolerance of 1 allows for rounding to whole pixels.
        const auto content = window->view().contentHeight(window->width());
        ASSERT_TRUE(content);
        EXPECT_NEAR(window->height(), *content, 1);
    }

    std::vector<QString> actionTitles()
    {
        std::vector<QString> titles;
        for (QAbstractButton* action : resultView().actions()) {
            auto* styled = qobject_cast<StyledButton*>(action);
            titles.push_back(styled ? styled->title() : action->text());
        }
        return titles;
    }
};

// ---- the Improve editor ----

TEST_F(PaletteSectionsTest, TheHeaderCountsCharactersAndImproveWaitsForMoreThanWhiteSpace)
{
    struct Case {
        QString draft;
        QString length;
        bool enabled;
    };
    // White space counts towards the length but does not enable Improve: three spaces give 3 and
    // off, two spaces and a letter give 3 and on. The family emoji is five code points, three
    // people and two joiners, yet it counts as 1, so the length is in perceived characters.
    const std::vector<Case> cases = {
        {QStringLiteral("   "), QStringLiteral("3 chars"), false},
        {QStringLiteral("  x"), QStringLiteral("3 chars"), true},
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), QStringLiteral("1 chars"), true},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        edit(c.draft);
        EXPECT_EQ(improveView().headerWord(), u"draft");
        EXPECT_EQ(improveView().lengthText(), c.length);
        EXPECT_EQ(improveView().improveButton()->isEnabled(), c.enabled);
        // The view edits the palette's own session and not a copy, so what is typed in the editor
        // is the draft itself.
        EXPECT_EQ(improveView().editor()->session(), &palette->draftEditor());
        EXPECT_EQ(improveView().editorBox()->height(), qRound(palette->editorHeight()));
    }

    // Typing in the editor updates the header as it goes.
    PaletteTextSession& draft = palette->draftEditor();
    // The draft is now the emoji of the last case. An empty selection at its end places the caret
    // there, so inserting "ab" makes 1 + 2 = 3.
    draft.select({draft.text().size(), 0});
    ASSERT_TRUE(draft.insertText(QStringLiteral("ab")));
    EXPECT_EQ(improveView().lengthText(), u"3 chars");
    EXPECT_EQ(improveView().improveButton()->title(), u"Improve Ctrl+\u23CE");
}

TEST_F(PaletteSectionsTest, ImproveSubmitsTheDraftAndARefusalShowsItsGuidanceAndRecovery)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    // With no target chosen the click must be refused without leaving the editor or losing the
    // draft. The refusal brings a guidance sentence and a recovery, and the recovery decides which
    // button the view offers.
    palette->selectTarget(std::nullopt);
    EXPECT_EQ(improveView().recoveryButton(), nullptr);
    improveView().improveButton()->click();
    drainPostedEvents();
    EXPECT_EQ(palette->mode().kind(), ModeKind::Improve);
    EXPECT_FALSE(improveView().guidance().isEmpty());
    EXPECT_EQ(improveView().guidance(), *palette->guidance());
    ASSERT_NE(improveView().recoveryButton(), nullptr);
    EXPECT_EQ(improveView().recoveryButton()->text(), u"Set Up Agents");
    EXPECT_EQ(palette->draft(), u"Fix the login bug") << "the draft stays";

    ImprovementRecovery project;
    project.action = ImprovementRecovery::Action::InspectProject;
    project.message = QStringLiteral("Review the folder.");
    // A different recovery changes the button without a drain in between. Clicking it passes the
    // same recovery on, which the test finds in recoveriesOpened.
    palette->setRecovery(project);
    ASSERT_NE(improveView().recoveryButton(), nullptr);
    EXPECT_EQ(improveView().recoveryButton()->text(), u"Review Project Access");
    EXPECT_EQ(improveView().recoveryButton()->accessibleName(), u"Review Project Access");
    improveView().recoveryButton()->click();
    ASSERT_EQ(recoveriesOpened.size(), 1u);
    EXPECT_EQ(recoveriesOpened.back().action, ImprovementRecovery::Action::InspectProject);
    drainPostedEvents();

    // Compare takes the draft along and hides the palette.
    open();
    edit(QStringLiteral("Fix the login bug"));
    improveView().findChild<QAbstractButton*>(QStringLiteral("compare"))->click();
    ASSERT_EQ(compared.size(), 1u);
    EXPECT_EQ(compared.back().source, u"Fix the login bug");
    EXPECT_FALSE(palette->isVisible());
    drainPostedEvents();

    open();
    edit(QStringLiteral("Fix the login bug"));
    palette->selectTarget(ImprovementTarget::defaultID());
    improveView().improveButton()->click();
    EXPECT_EQ(palette->mode().kind(), ModeKind::Running);
    ASSERT_TRUE(jobs->group());
    // The group keeps the submitted text as its source, the text that Regenerate later puts back
    // into the editor.
    EXPECT_EQ(jobs->group()->source, u"Fix the login bug");
}

// After an attempt whose cleanup could not be confirmed, every Improve is
// refused until a restart. Improve shows it as Compare's Run All does, drawn
// and read as unavailable, with its reason in view whatever the draft or the
// guidance; a pointer or a screen reader cannot press it, and the keys'
// Ctrl+Return, which still reaches it, shows and says the reason again: the
// line reads as a notification, which a screen reader speaks each time it
// shows, wherever the keys are.
TEST_F(PaletteSectionsTest, ARefusedImproveLooksRefusedAndEveryPressOfItIsSeen)
{
    // Installed before the first query, because Qt keeps the interface it has once created for an
    // object.
    installAccessibleInterfaces();
    open();
    improveEnding(failure(ScrivletError::cleanupUnconfirmed()));
    // The rest of the test depends on this flag. It belongs to the jobs and not to the draft or
    // the window, so opening a new draft does not clear it.
    ASSERT_TRUE(jobs->cleanupUnconfirmed());
    drainPostedEvents();
    StyledButton& improve = *improveView().improveButton();
    // Three readings of one state that could drift apart: the widget's enabled flag, the state its
    // style draws from, and what assistive tools are told.
    const auto expectUnavailable = [&] {
        EXPECT_FALSE(improve.isEnabled());
        EXPECT_FALSE(improve.buttonState().enabled) << "drawn as unavailable";
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&improve);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->state().disabled) << "read as unavailable";
    };
    // The line that shows the sentence, whichever of the two it is.
    const auto sentenceLine = [&]() -> QWidget* {
        // The reason can stand in two places. While the guidance is that very sentence, the
        // guidance line carries it and there is no standing line; otherwise the standing line
        // does. The choice is made anew on each call, since a refused press moves the sentence
        // from one line to the other.
        return improveView().guidance() == ScrivletError::cleanupRefusalMessage()
            ? improveView().guidanceLine()
            : improveView().standingRefusalLine();
    };
    // Said at once as every later press says it: only a restart helps.
    EXPECT_EQ(palette->guidance(), ScrivletError::cleanupRefusalMessage());
    EXPECT_EQ(improveView().standingRefusalLine(), nullptr) << "said once";
    expectUnavailable();

    // A new draft clears the guidance: the reason stays, Improve unavailable.
    edit(QStringLiteral("Fix the login bug"));
    palette->selectTarget(ImprovementTarget::defaultID());
    EXPECT_EQ(improveView().guidanceLine(), nullptr);
    ASSERT_NE(improveView().standingRefusalLine(), nullptr);
    EXPECT_TRUE(improveView().standingRefusalLine()->isVisible());
    EXPECT_EQ(improveView().standingRefusalLine()->findChild<KitText*>()->text(),
              ScrivletError::cleanupRefusalMessage());
    expectUnavailable();
    // Nor does other guidance take its place: both are in view.
    palette->setNudge(QString(4'097, u'x'));
    drainPostedEvents();
    ASSERT_NE(improveView().guidanceLine(), nullptr);
    ASSERT_NE(improveView().standingRefusalLine(), nullptr);
    EXPECT_TRUE(improveView().guidanceLine()->isVisible());
    EXPECT_TRUE(improveView().standingRefusalLine()->isVisible());
    for (const auto& [appearance, name] :
         {std::pair{PaletteAppearance::Light, "light"}, std::pair{PaletteAppearance::Dark, "dark"}}) {
        setAppearance(appearance);
        keep(QStringLiteral("improve-refused-standing-") + QLatin1String(name));
    }

    // Counted once before all the presses and compared at the end, so an attempt started by any
    // one of them would show.
    const std::size_t started = services.size();
    struct Press {
        const char* name;
        std::function<void()> press;
        bool refused; // reaches the palette and is refused; else never reaches it
    };
    // The click and the screen reader's press stop at the disabled button, so the palette counts
    // no refusal for them. The key goes to the window instead, reaches the palette and is refused
    // there, adding one to the count each time. The last row proves that a repeated refusal is
    // signalled like the first.
    const std::vector<Press> presses = {
        {"a click", [&] { QTest::mouseClick(&improve, Qt::LeftButton); }, false},
        {"a screen reader's press",
         [&] {
             QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&improve);
             // A disabled control may offer no action interface at all. That satisfies the row
             // too, as the press then cannot reach the palette.
             if (read->actionInterface()) {
                 read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
             }
         },
         false},
        {"Ctrl+Return", [&] { QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier); }, true},
        {"Ctrl+Return again", [&] { QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier); }, true},
    };
    for (const Press& row : presses) {
        SCOPED_TRACE(row.name);
        // Recorded before the press: the same widget must hold the focus afterwards, and the
        // refusal count may rise by one or, where the press does not arrive, not at all.
        QWidget* keys = QApplication::focusWidget();
        const int refusals = palette->repeatedRefusals();
        // Lives for one row of the table, so it holds only the shows that this press causes.
        const ShownWidgets shown;
        row.press();
        drainPostedEvents();
        QWidget* line = sentenceLine();
        ASSERT_NE(line, nullptr) << "the reason stays";
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(palette->repeatedRefusals(), refusals + (row.refused ? 1 : 0));
        EXPECT_EQ(isShowingAgain(*line), row.refused) << "a refused press is seen";
        if (row.refused) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->role(), QAccessible::Notification);
            EXPECT_EQ(read->text(QAccessible::Name), ScrivletError::cleanupRefusalMessage());
        }
        EXPECT_EQ(shown.showed(line), row.refused) << "a refused press is said again";
        EXPECT_EQ(line->findChild<KitText*>()->accessibleName(), ScrivletError::cleanupRefusalMessage());
        EXPECT_EQ(QApplication::focusWidget(), keys) << "the keys stay";
        expectUnavailable();
    }
    EXPECT_EQ(improveView().standingRefusalLine(), nullptr) << "said once, in place of the nudge's refusal";
    EXPECT_EQ(services.size(), started) << "no attempt was started";
}

// A run elsewhere (Compare's) whose cleanup could not be confirmed turns the
// editor on screen into the refused one at once: Improve off with its reason,
// and the footer no longer offers the key that would press it.
TEST_F(PaletteSectionsTest, ACleanupUnconfirmedElsewhereShowsTheEditorRefusedAtOnceFooterIncluded)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    // A hint is a pair of key and label. Only the label is compared, so the check does not depend
    // on how the key is written.
    const auto offered = [&](const QString& label) {
        return std::ranges::any_of(window->view().footerHints(),
                                   [&](const Hint& hint) { return hint.second == label; });
    };
    ASSERT_TRUE(offered(QStringLiteral("improve")));
    ASSERT_TRUE(improveView().improveButton()->isEnabled());

    // Submitted to the jobs directly, as a run started elsewhere would be, so the palette stays in
    // the editor instead of turning to Running.
    ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), makeInstruction(), std::nullopt,
                             {makeTarget(QStringLiteral("Agent"))}, std::nullopt));
    ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
    services.back()->answer.complete(failure(ScrivletError::cleanupUnconfirmed()));
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
    drainPostedEvents();
    ASSERT_EQ(palette->mode().kind(), ModeKind::Improve) << "the editor stays";

    EXPECT_FALSE(improveView().improveButton()->isEnabled());
    ASSERT_NE(improveView().standingRefusalLine(), nullptr);
    EXPECT_TRUE(improveView().standingRefusalLine()->isVisible());
    EXPECT_FALSE(offered(QStringLiteral("improve"))) << "the footer offers a key that is refused";
    EXPECT_TRUE(offered(QStringLiteral("compare")));
}

TEST_F(PaletteSectionsTest, AFailureWhileHiddenIsInTheEditorOnReopeningAlsoAfterThePanelIsClosed)
{
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                                     QStringLiteral("Authenticate that CLI in a terminal before trying again."),
                                     ImprovementRecovery::Action::NativeAuthentication};
    open();
    edit(QStringLiteral("Fix the login bug"));
    palette->selectTarget(ImprovementTarget::defaultID());
    improveView().improveButton()->click();
    ASSERT_EQ(palette->mode().kind(), ModeKind::Running);
    // Escape hides the palette while the attempt goes on, so the failure arrives with no window on
    // screen. The palette has to keep the sentence and its action until it is opened again.
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.front()->call; }));
    services.front()->answer.complete(failure(ScrivletError::improvementRecovery(signIn)));
    ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
    drainPostedEvents();
    EXPECT_FALSE(window->isVisible());

    open();
    ASSERT_EQ(palette->mode().kind(), ModeKind::Improve);
    // The header reads "retry" here where a new draft reads "draft", and the editor holds the text
    // that was submitted.
    EXPECT_EQ(improveView().headerWord(), u"retry");
    EXPECT_EQ(improveView().editor()->session()->text(), u"Fix the login bug");
    EXPECT_EQ(improveView().guidance(), signIn.message);
    ASSERT_NE(improveView().recoveryButton(), nullptr);
    EXPECT_EQ(improveView().recoveryButton()->text(), u"Review Sign-In");

    // The window manager's close hides the palette as Escape does: the
    // sentence and its action come back together.
    EXPECT_FALSE(test::closeFromWindowManager(*window));
    drainPostedEvents();
    EXPECT_FALSE(palette->isVisible());
    open();
    EXPECT_EQ(improveView().headerWord(), u"retry");
    EXPECT_EQ(improveView().guidance(), signIn.message);
    ASSERT_NE(improveView().recoveryButton(), nullptr);
    EXPECT_EQ(improveView().recoveryButton()->text(), u"Review Sign-In");
}

// Whether the whole of `widget` shows: inside every widget above it up to
// the window (a scroll area's viewport among them), and inside the window.
bool wholeInView(QWidget* widget, QWidget* window)
{
    // Works in the window's coordinates. Each widget between this one and the window must contain
    // its rectangle, since any of them can clip it: a button from y 90 to 110 inside a viewport
    // that ends at 100 gives false, even if the window itself reaches down to 400.
    const QRect area(widget->mapTo(window, QPoint()), widget->size());
    for (QWidget* above = widget->parentWidget(); above && above != window; above = above->parentWidget()) {
        if (!QRect(above->mapTo(window, QPoint()), above->size()).contains(area)) {
            return false;
        }
    }
    // Only geometry is compared. A hidden widget that lies within the bounds passes as well, so
    // visibility has to be checked separately.
    return window->rect().contains(area);
}

// On a short screen the palette's body scrolls and its messages come last:
// each one the palette shows is scrolled into its visible area, and the
// panel stays on the screen.
TEST_F(PaletteSectionsTest, EveryMessageIsInViewOnAShortScreen)
{
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                                     QStringLiteral("Authenticate that CLI in a terminal before trying again."),
                                     ImprovementRecovery::Action::NativeAuthentication};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        {"timed out", [&] { improveEnding(failure(ScrivletError::timeout())); },
         ScrivletError::timeout().userMessage()},
        {"not signed in", [&] { improveEnding(failure(ScrivletError::improvementRecovery(signIn))); },
         signIn.message},
        {"draft not saved",
         [&] {
             edit(QStringLiteral("Fix the login bug"));
             // The save is delayed, so failing it takes three steps: mark the disk as full, change
             // the draft, then advance the scheduler by 500 ms so that the write is tried and its
             // failure reported.
             diskFull = true;
             palette->draftEditor().select({palette->draftEditor().text().size(), 0});
             ASSERT_TRUE(palette->draftEditor().insertText(QStringLiteral(" now")));
             scheduler.advance(std::chrono::milliseconds(500));
         },
         QStringLiteral("Some changes were not saved. Check available disk space and access, then retry saving the "
                        "latest changes.")},
        {"More Options refused",
         [&] {
             // More Options is made unavailable only once the result is there. The save strip is
             // opened first, and the drain lets it appear before More Options is asked for from
             // it.
             improveEnding(success(QStringLiteral("Fixed prompt")));
             moreOptionsOpen = false;
             palette->toggleSave();
             drainPostedEvents();
             palette->moreOptions();
         },
         CommandPaletteController::moreOptionsBusyMessage()},
        {"copied",
         [&] {
             improveEnding(success(QStringLiteral("Fixed prompt")));
             resultView().copyButton()->click();
         },
         QStringLiteral("Copied \u00B7 paste manually.")},
    };
    // Each entry pairs the whole screen with the part available to windows. Here 28 pixels at the
    // top are taken: 540 - 28 leaves 512, and 600 - 28 leaves 572.
    const std::vector<std::pair<const char*, G::Screen>> shortScreens = {
        {"960 x 540", {{0, 0, 960, 540}, {0, 28, 960, 512}}},
        {"1024 x 600", {{0, 0, 1024, 600}, {0, 28, 1024, 572}}},
    };
    for (const auto& [screenName, screen] : shortScreens) {
        screens = {screen};
        for (const Case& row : cases) {
            const std::string name = std::string(screenName) + ", " + row.name;
            // Reset for each row, because the case that fills the disk would otherwise break the
            // saves of the rows that follow it.
            diskFull = false;
            arrangeAfresh(row.arrange);
            std::vector<QWidget*> messages;
            bool named = false;
            // Collects the visible sentences together with the recovery button, since both have to
            // be in view. The flag also demands that one of them is this row's own sentence, so an
            // unrelated message on screen cannot satisfy the case.
            for (QWidget* widget : window->view().currentSection()->findChildren<QWidget*>()) {
                const QString objectName = widget->objectName();
                if ((objectName == u"paletteGuidance" || objectName == u"recovery") && widget->isVisible()) {
                    messages.push_back(widget);
                    const auto* text = qobject_cast<KitText*>(widget);
                    named = named || (text && text->text() == row.message);
                }
            }
            EXPECT_TRUE(named) << name;
            for (QWidget* message : messages) {
                EXPECT_TRUE(wholeInView(message, window.get())) << name << ": " << message->objectName().toStdString();
            }
            // The intersection equals the window's rectangle only if no part of the window lies
            // outside the available area.
            EXPECT_TRUE(QRectF(window->geometry()).intersected(screen.available) == QRectF(window->geometry()))
                << name;
            keep(QStringLiteral("message-in-view-") + QString::fromLatin1(row.name).replace(u' ', u'-') +
                 QStringLiteral("-") + QString::number(screen.geometry.width()));
        }
    }
}

// A failed Improve on screens of every size: the palette grows as far as the
// visible frame lets it, and only where that is not enough the draft's mostly
// empty box gives way, so that the sentence, its action and the Improve row
// are all in view together; where there is room the box keeps its height.
TEST_F(PaletteSectionsTest, AFailureShowsItsSentenceWithTheImproveRowOnAShortScreen)
{
    GenerationFailureContext bundled;
    bundled.cli = QStringLiteral("claude");
    bundled.externalRuntime = false;
    struct Failure {
        const char* name;
        ScrivletError error;
        int lines;
        bool offersAction;
    };
    // The number is the least count of text lines the sentence must have room for, so a sentence
    // squeezed into a single line fails. The timeout is the one row that offers no action, and
    // then no button is looked for.
    const std::vector<Failure> failures = {
        {"not signed in", runtimeFailure(QStringLiteral("authentication_required"), bundled), 3, true},
        {"permission needed", runtimeFailure(QStringLiteral("permission_needed"), bundled), 3, true},
        {"timed out", runtimeFailure(QStringLiteral("timeout"), bundled), 2, false},
    };
    struct Screen {
        const char* name;
        G::Screen screen;
        bool editorGivesWay;
    };
    // Of the four screens only the one 260 pixels high forces the editor below its natural height.
    // The third is a display of 1280 x 800 at scale 2, thus 640 x 400 in logical pixels, of which
    // 400 - 14 = 386 are available.
    const std::vector<Screen> sizes = {
        {"800 x 260", {{0, 0, 800, 260}, {0, 0, 800, 260}}, true},
        {"960 x 540", {{0, 0, 960, 540}, {0, 0, 960, 540}}, false},
        {"1280 x 800 at twice the scale", {{0, 0, 640, 400}, {0, 14, 640, 386}}, false},
        {"1920 x 1080", {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, false},
    };
    for (const Screen& size : sizes) {
        screens = {size.screen};
        for (const Failure& row : failures) {
            const std::string name = std::string(size.name) + ", " + row.name;
            // Each combination starts from a hidden palette, so the height is worked out for this
            // screen and not carried over from the row before.
            palette->hide();
            drainPostedEvents();
            open();
            edit(QStringLiteral("Fix the login bug in the sign-in form"));
            palette->selectTarget(ImprovementTarget::defaultID());
            const std::size_t index = services.size();
            improveView().improveButton()->click();
            ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
            services[index]->answer.complete(failure(row.error));
            ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
            for (int turn = 0; turn < 5; ++turn) {
                drainPostedEvents();
            }
            ASSERT_EQ(palette->mode().kind(), ModeKind::Improve) << name;
            ASSERT_EQ(improveView().guidance(), row.error.userMessage()) << name;

            QWidget* sentence = nullptr;
            // The view can hold more than one widget of this name, hidden ones included. The loop
            // keeps a visible one and leaves the pointer null if there is none.
            for (QWidget* widget : improveView().findChildren<QWidget*>(QStringLiteral("paletteGuidance"))) {
                sentence = widget->isVisible() ? widget : sentence;
            }
            ASSERT_NE(sentence, nullptr) << name;
            EXPECT_GE(sentence->height(), row.lines * QFontMetrics(Font::lpLabel()).lineSpacing())
                << name << ": " << row.lines << " lines";
            std::vector<std::pair<const char*, QWidget*>> parts = {
                {"sentence", sentence},
                {"instruction picker", improveView().instructionPicker()},
                {"nudge field", improveView().nudgeField()},
                {"Improve", improveView().improveButton()},
            };
            if (row.offersAction) {
                ASSERT_NE(improveView().recoveryButton(), nullptr) << name;
                parts.emplace_back("action", improveView().recoveryButton());
            }
            for (const auto& [part, widget] : parts) {
                EXPECT_TRUE(wholeInView(widget, window.get())) << name << ": " << part;
            }
            const double limit = size.screen.available.height();
            EXPECT_LE(window->height(), limit + 1) << name;
            const int natural = qRound(palette->editorHeight());
            if (size.editorGivesWay) {
                // Together with the upper limit this pins the window to within one pixel of the
                // 260 available: the panel must have used up the screen before the editor may fall
                // below its natural height.
                EXPECT_GE(window->height(), limit - 1) << name << ": the palette grows first";
                EXPECT_LT(improveView().editorBox()->height(), natural) << name;
                EXPECT_GE(improveView().editor()->viewport()->height(), improveView().editor()->fontMetrics().lineSpacing())
                    << name << ": a line of the draft shows";
            } else {
                EXPECT_EQ(improveView().editorBox()->height(), natural) << name;
            }
            EXPECT_TRUE(wholeInView(improveView().editorBox(), window.get())) << name;
            keep(QStringLiteral("failure-with-improve-row-") + QString::fromLatin1(row.name).replace(u' ', u'-')
                 + QStringLiteral("-") + QString::number(size.screen.geometry.width()));
        }
    }
}

// Where the screen has room below or above the palette, the palette grows
// into it before any part of it scrolls: the refusal of "More Options…" with
// the result and its save strip, and the search with its "Result ready" row,
// stand whole on the short screens where they used to scroll.
TEST_F(PaletteSectionsTest, ThePaletteGrowsIntoTheScreenBeforeAnythingScrolls)
{
    // The shown texts of the section that begin with one of `texts`.
    const auto textsBeginning = [this](const QStringList& texts) {
        // Matches by prefix, so the rest of a sentence may change without breaking the case.
        // Hidden labels are skipped, which makes the size of the result the number of such lines
        // on show.
        std::vector<QWidget*> found;
        for (KitText* label : window->view().currentSection()->findChildren<KitText*>()) {
            if (label->isVisible() && std::ranges::any_of(texts, [&](const QString& t) {
                    return label->text().startsWith(t);
                })) {
                found.push_back(label);
            }
        }
        return found;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // What must stand whole in the panel, and how many of it.
        std::function<std::vector<QWidget*>()> whole;
        std::size_t count;
    };
    // The count is exact for the refusal, where the strip's line and the busy message make two.
    // For the search, 0 stands for "at least one", as the case does not fix how many rows are
    // listed.
    const std::vector<Case> cases = {
        {"More Options refused",
         [&] {
             open();
             improveEnding(success(QStringLiteral("Fixed prompt")));
             moreOptionsOpen = false;
             palette->toggleSave();
             drainPostedEvents();
             palette->moreOptions();
         },
         [&] {
             return textsBeginning(
                 {QStringLiteral("Topic, favorite and revisions:"), CommandPaletteController::moreOptionsBusyMessage()});
         },
         2},
        {"a result ready to open",
         [&] {
             open();
             improveEnding(success(QStringLiteral("Fixed prompt")));
             // Hiding the finished result and opening again brings up the search, with a row for
             // the result, and not the result itself.
             palette->hide();
             drainPostedEvents();
             open();
         },
         [&] {
             // Copied element by element, because a vector of row pointers does not convert to a
             // vector of QWidget pointers.
             const std::vector<PaletteSearchRow*> rows = searchView().rows();
             return std::vector<QWidget*>(rows.begin(), rows.end());
         },
         0},
    };
    const std::vector<std::pair<const char*, G::Screen>> sizes = {
        {"960 x 540", {{0, 0, 960, 540}, {0, 0, 960, 540}}},
        {"1024 x 600", {{0, 0, 1024, 600}, {0, 0, 1024, 600}}},
        {"1920 x 1080", {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
    };
    for (const auto& [sizeName, screen] : sizes) {
        screens = {screen};
        for (const Case& row : cases) {
            const std::string name = std::string(sizeName) + ", " + row.name;
            arrangeAfresh(row.arrange);
            QWidget* section = window->view().currentSection();
            for (QScrollArea* area : section->findChildren<QScrollArea*>()) {
                // The bar's maximum is the height by which the page exceeds its viewport, so 0
                // means that there is nothing to scroll. Areas whose bar is permanently off are
                // left out of the rule.
                if (area->isVisible() && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
                    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << name << ": scrolls";
                }
            }
            const std::vector<QWidget*> whole = row.whole();
            if (row.count > 0) {
                EXPECT_EQ(whole.size(), row.count) << name;
            } else {
                EXPECT_FALSE(whole.empty()) << name;
            }
            for (QWidget* widget : whole) {
                EXPECT_TRUE(wholeInView(widget, window.get())) << name << ": " << widget->accessibleName().toStdString();
            }
            EXPECT_TRUE(QRectF(window->geometry()).intersected(screen.available) == QRectF(window->geometry()))
                << name;
            keep(QStringLiteral("grows-before-scrolling-") + QString::fromLatin1(row.name).replace(u' ', u'-') +
                 QStringLiteral("-") + QString::number(screen.geometry.width()));
        }
    }
}

// A line of text that `page` shows, and the part of it that shows through
// the widgets above it (a scroll area's view among them), both in the
// window's coordinates.
struct ShownLine {
    QRect line;
    QRect shown;
    // Names the widget in failure messages and tells kit text from other controls. It is not
    // owned, so use it while the measured page still stands.
    const QWidget* widget;
};

// Each line of a kit text, each line an editor shows in its own view (not
// those that the editor's own edges cut), and each control that shows a line
// of its own as a whole.
std::vector<ShownLine> shownTextLines(QWidget& page, QWidget& window)
{
    std::vector<ShownLine> lines;
    // The line comes in the widget's own coordinates. visibleRegion is already clipped by the
    // widgets above, so cutting its bounds with the line gives the part that shows, and a line
    // wholly out of sight is dropped. Both rectangles then move by the same offset, which keeps
    // them comparable.
    const auto add = [&](const QWidget& widget, const QRect& line) {
        const QRect shown = widget.visibleRegion().boundingRect() & line;
        if (!shown.isEmpty()) {
            const QPoint at = widget.mapTo(&window, QPoint());
            lines.push_back({line.translated(at), shown.translated(at), &widget});
        }
    };
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&page) || widget->size().isEmpty()) {
            continue;
        }
        if (auto* text = qobject_cast<KitText*>(widget)) {
            for (const QRectF& line : text->lineRects()) {
                add(*text, line.toAlignedRect());
            }
        } else if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
            // The lines the editor's view shows whole, found by where its caret goes.
            QWidget& port = *editor->viewport();
            std::vector<QRect> seen;
            // Probes every pixel row of the viewport. Rows within one line yield the same caret
            // rectangle, hence the search in `seen`. A line from y -4 to 12 sticks out of the
            // viewport and is left out, since that cut comes from the editor's own scrolling and
            // not from the part around it.
            for (int y = 0; y < port.height(); ++y) {
                const QRect caret = editor->cursorRect(editor->cursorForPosition(QPoint(1, y)));
                const QRect line(0, caret.top(), port.width(), caret.height());
                if (std::ranges::find(seen, line) == seen.end() && port.rect().contains(line)) {
                    seen.push_back(line);
                    add(port, line);
                }
            }
        } else if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                   qobject_cast<QLineEdit*>(widget)) {
            add(*widget, widget->rect());
        }
    }
    return lines;
}

// Whether `image` is one colour all over `rect`: nothing drawn on its ground.
bool oneColour(const QImage& image, const QRect& rect)
{
    // Clamped to the image, so no pixel outside it is read. An empty overlap runs no loop and
    // returns true, so pass areas that really show. The rectangle and the image must also share
    // one scale, which for window coordinates means a device pixel ratio of 1.
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixel(x, y) != image.pixel(inside.topLeft())) {
                return false;
            }
        }
    }
    return true;
}

// Whatever a scrolled part of the palette is scrolled to, by its bar, the
// wheel or the keys, every line of text in it shows whole or not at all: on
// short screens, in both appearances, the draft's editor, a failed Improve,
// the result with its save strip, a running group and a search with many
// rows.
TEST_F(PaletteSectionsTest, AScrolledPartNeverShowsALineCutByItsEdges)
{
    GenerationFailureContext bundled;
    bundled.cli = QStringLiteral("claude");
    bundled.externalRuntime = false;
    QStringList longText;
    // Thirty numbered steps make the result's text far taller than its view. The running group
    // further down takes only the first four, joined into one paragraph.
    for (int i = 1; i <= 30; ++i) {
        longText << QStringLiteral("%1. Reproduce the login failure in the sign-in form with an expired session token "
                                   "and write down each step.").arg(i);
    }
    // One prompt for each slot from 1 to 9 gives the search enough rows to scroll on a screen with
    // 386 pixels available.
    for (const QChar slot : QStringLiteral("123456789")) {
        savePrompt(QStringLiteral("Prompt ") + slot, QStringLiteral("Text of prompt ") + slot, slot);
    }
    struct State {
        const char* name;
        G::Screen screen;
        std::function<void()> arrange;
        // The key that moves through what the part shows.
        Qt::Key key = Qt::Key_Tab;
    };
    const std::vector<State> states = {
        {"a search with many rows, 1280 x 800 at twice the scale", {{0, 0, 640, 400}, {0, 14, 640, 386}},
         [&] {
             open();
             search();
         },
         Qt::Key_Down},
        {"a failed Improve, 960 x 540 at twice the scale", {{0, 0, 480, 270}, {0, 14, 480, 256}},
         [&] {
             open();
             improveEnding(failure(runtimeFailure(QStringLiteral("authentication_required"), bundled)));
         }},
        {"the result with its save strip, 1024 x 600 at twice the scale", {{0, 0, 512, 300}, {0, 14, 512, 286}},
         [&] {
             open();
             improveEnding(success(longText.join(u'\n')));
             palette->toggleSave();
         }},
        {"a running group, 960 x 540 at twice the scale", {{0, 0, 480, 270}, {0, 14, 480, 256}},
         [&] {
             // One group for both appearances; it runs on to the end of the test.
             ASSERT_TRUE(jobs->isRunning() || jobs->submit(longText.mid(0, 4).join(u' '), makeInstruction(), std::nullopt,
                                      {makeTarget(QStringLiteral("Agent 1")), makeTarget(QStringLiteral("Agent 2")),
                                       makeTarget(QStringLiteral("Agent 3"))},
                                      std::nullopt));
             open();
         }},
    };
    // The order of the states matters. The running group is never answered, so it comes last: an
    // improveEnding after it would wait for a job that does not end.
    for (const State& state : states) {
        for (const PaletteAppearance appearance : {PaletteAppearance::Light, PaletteAppearance::Dark}) {
            const std::string name =
                std::string(state.name) + (appearance == PaletteAppearance::Dark ? ", dark" : ", light");
            screens = {state.screen};
            setAppearance(appearance);
            arrangeAfresh(state.arrange);
            // The part that scrolls: the one whose page is taller than its view.
            QScrollArea* body = nullptr;
            for (QScrollArea* area : window->view().currentSection()->findChildren<QScrollArea*>()) {
                // Keeps the last visible area that has something to scroll. The assertion that
                // follows guards the case itself: with enough room on the screen there would be no
                // edge to test.
                body = area->isVisible() && area->verticalScrollBar()->maximum() > 0 ? area : body;
            }
            ASSERT_NE(body, nullptr) << name << ": nothing scrolls";
            QScrollBar& bar = *body->verticalScrollBar();
            const auto expectNoCutLine = [&](const std::string& where) {
                drainPostedEvents();
                // Grabbed after the posted events ran and right before the lines are measured, so
                // the pixels and the rectangles describe the same layout.
                const QImage image = window->grab().toImage();
                int cut = 0;
                for (const auto& [line, shown, widget] : shownTextLines(*body->widget(), *window)) {
                    const auto* text = qobject_cast<const KitText*>(widget);
                    const std::string what = where + ": " + widget->metaObject()->className() + " \"" +
                                             (text ? text->text() : widget->accessibleName()).left(40).toStdString() +
                                             "\" at " +
                                             std::to_string(line.y()) + ", shown from " + std::to_string(shown.y()) +
                                             " to " + std::to_string(shown.bottom());
                    // Only the vertical extent decides. A whole line must contain something
                    // painted, while a cut one must leave its visible remainder in one flat
                    // colour. A line from y 90 to 105 in a view that ends at 99 is cut, so rows 90
                    // to 99 have to be blank.
                    if (line.top() >= shown.top() && line.bottom() <= shown.bottom()) {
                        EXPECT_FALSE(oneColour(image, shown)) << what << ": a whole line is not painted";
                    } else {
                        ++cut;
                        EXPECT_TRUE(oneColour(image, shown)) << what << ": a cut line is painted";
                    }
                }
                return cut;
            };
            const int maximum = bar.maximum();
            int cut = 0;
            // Takes both ends, positions a few pixels off them and two points in between, so that
            // an edge can fall inside a line. With a maximum of 120 the values are 0, 5, 40, 63,
            // 116 and 120.
            for (const int value : {0, 5, maximum / 3, maximum / 2 + 3, maximum - 4, maximum}) {
                bar.setValue(value);
                cut += expectNoCutLine(name + ", the bar at " + std::to_string(value));
            }
            bar.setValue(0);
            drainPostedEvents();
            // The wheel reaches the bar through the viewport's event handling and not by setValue,
            // so the position it stops at is tested as well. The assertion makes sure that the
            // turn moved the view at all.
            turnWheel(*body->viewport());
            ASSERT_GT(bar.value(), 0) << name;
            cut += expectNoCutLine(name + ", a wheel turn");
            // Through the rows or controls from the top, the view following the keys.
            bar.setValue(0);
            const ModeKind mode = palette->mode().kind();
            // Each of the twelve keys goes to whichever widget has the focus at that moment, so
            // the walk follows the focus. The mode may not change on the way, as a key that opened
            // something would replace the page under test.
            for (int step = 0; step < 12; ++step) {
                QWidget* at = window->focusWidget();
                ASSERT_NE(at, nullptr) << name;
                QTest::keyClick(at, state.key);
                ASSERT_EQ(palette->mode().kind(), mode) << name;
                cut += expectNoCutLine(name + ", key " + std::to_string(step + 1));
            }
            EXPECT_GT(cut, 0) << name << ": no position cuts a line; the case tests nothing";
            keep(QStringLiteral("whole-lines-") + QString::fromLatin1(state.name).section(u',', 0, 0).replace(u' ', u'-') +
                 (appearance == PaletteAppearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
    }
}

// A control a scrolled part does not paint, for its edge cuts it, takes no
// click: nothing happens where nothing shows. Scrolled whole into view, it
// takes the same click.
TEST_F(PaletteSectionsTest, AControlThatIsNotPaintedTakesNoClick)
{
    GenerationFailureContext bundled;
    bundled.cli = QStringLiteral("claude");
    bundled.externalRuntime = false;
    // With 256 pixels available a failed Improve does not fit, so the body scrolls and its edge
    // can cut the button.
    screens = {{{0, 0, 480, 270}, {0, 14, 480, 256}}};
    open();
    improveEnding(failure(runtimeFailure(QStringLiteral("authentication_required"), bundled)));
    for (int turn = 0; turn < 5; ++turn) {
        drainPostedEvents();
    }
    QAbstractButton& improve = *improveView().improveButton();
    QScrollArea* body = nullptr;
    // Climbs from the button to the nearest scroll area around it, so the bar moved below is the
    // one that carries the button.
    for (QWidget* above = improve.parentWidget(); above && !body; above = above->parentWidget()) {
        body = qobject_cast<QScrollArea*>(above);
    }
    ASSERT_NE(body, nullptr);
    // A place the body's edge cuts the Improve button at, and a point of it that shows.
    QScrollBar& bar = *body->verticalScrollBar();
    std::optional<QPoint> shown;
    // Moves the bar one pixel at a time until the viewport, mapped into the button's coordinates,
    // covers some but not all of the button's height. If 10 rows of a 28-pixel button show, the
    // point is the centre of those 10 rows. Being relative to the button, it can be used again
    // after scrolling.
    for (int value = 0; value <= bar.maximum() && !shown; ++value) {
        bar.setValue(value);
        const QRect view(improve.mapFrom(body->viewport(), QPoint()), body->viewport()->size());
        const QRect part = view & improve.rect();
        if (!part.isEmpty() && part.height() < improve.height()) {
            shown = part.center();
        }
    }
    ASSERT_TRUE(shown) << "the body's edge never cuts the button";
    drainPostedEvents();
    const std::size_t calls = services.size();
    // The event is sent to the button itself at that point, without a hit test by the window, so
    // it has to be declined on the button's side.
    QTest::mouseClick(&improve, Qt::LeftButton, {}, *shown);
    drainPostedEvents();
    EXPECT_EQ(services.size(), calls) << "a click where nothing shows ran Improve";
    EXPECT_EQ(palette->mode().kind(), ModeKind::Improve);

    body->ensureWidgetVisible(&improve, 0, 0);
    drainPostedEvents();
    // Uses the same point of the button as before, so the only difference is that the button now
    // shows whole: the first click failed because of the cut and not because of its place.
    QTest::mouseClick(&improve, Qt::LeftButton, {}, *shown);
    EXPECT_TRUE(runEventLoopUntil([&] { return services.size() > calls; })) << "the button shown whole takes the click";
}

// The first frame the palette draws after a failure is already at the
// height the failure needs, the Improve row in view: the panel takes its new
// height with the new mode rather than growing to it from the running one.
TEST_F(PaletteSectionsTest, TheFirstFrameAfterAFailureShowsTheImproveRow)
{
    GenerationFailureContext bundled;
    bundled.cli = QStringLiteral("claude");
    bundled.externalRuntime = false;
    // Motion is switched on, so a height that grew step by step towards its goal would be caught
    // by the first paint.
    reduceMotion = false;
    screens = {{{0, 0, 960, 540}, {0, 0, 960, 540}}};
    open();
    edit(QStringLiteral("Fix the login bug in the sign-in form"));
    palette->selectTarget(ImprovementTarget::defaultID());
    improveView().improveButton()->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.front()->call; }));
    // Lets the running mode settle before the answer, so that the next paint of the Improve view
    // belongs to the failure.
    for (int turn = 0; turn < 3; ++turn) {
        drainPostedEvents();
    }
    ASSERT_EQ(palette->mode().kind(), ModeKind::Running);

    // A filter that fires once. The exchange empties `seen` before calling it, so later paints,
    // and one caused from inside the callback, find nothing to call. The event is passed on, since
    // swallowing it would leave the view unpainted.
    struct FirstFrame final : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && seen) {
                std::exchange(seen, nullptr)();
            }
            return false;
        }
    } firstFrame;
    // Empty until the first paint. The wait below therefore ends with the drawing itself and not
    // with the end of the job, by which time nothing need have been drawn.
    std::optional<bool> improveInView;
    int heightDrawn = 0;
    firstFrame.seen = [&] {
        improveInView = wholeInView(improveView().improveButton(), window.get());
        heightDrawn = window->height();
    };
    // Installed while the palette is still in Running, before the answer is given; installed after
    // it, the filter could miss the first frame.
    improveView().installEventFilter(&firstFrame);
    services.front()->answer.complete(failure(runtimeFailure(QStringLiteral("authentication_required"), bundled)));
    ASSERT_TRUE(runEventLoopUntil([&] { return improveInView.has_value(); }));
    improveView().removeEventFilter(&firstFrame);
    EXPECT_TRUE(*improveInView) << "drawn " << heightDrawn << " high";
    // panelFrame is the size the palette has settled on for the failure. Asking for equality,
    // where the check above asks only for visibility, shows that the first frame was not an
    // interim height.
    EXPECT_EQ(heightDrawn, qRound(palette->panelFrame(std::nullopt).height()));
}

TEST_F(PaletteSectionsTest, ARefusedNudgeShowsThePreviousTextAndTheRefusal)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    QLineEdit& nudge = *improveView().nudgeField();
    // Tab leads from the draft, past the instruction, to the nudge.
    improveView().editor()->setFocus();
    // The editor's Tab is passed to the palette as a named text command; from the picker onwards
    // an ordinary key event does the walk.
    ASSERT_TRUE(palette->routeTextCommand(QStringLiteral("insertTab:")));
    EXPECT_EQ(window->focusWidget(), improveView().instructionPicker());
    QTest::keyClick(improveView().instructionPicker(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), &nudge);
    QTest::keyClicks(&nudge, QStringLiteral("brief"));
    EXPECT_EQ(palette->nudge(), u"brief");

    struct Case {
        const char* name;
        QString pasted;
    };
    const std::vector<Case> cases = {
        {"4,097 bytes", QStringLiteral("\u00E9").repeated(2'048) + QStringLiteral("a")},
        {"a NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::clipboard()->setText(c.pasted);
        nudge.selectAll();
        nudge.paste();
        drainPostedEvents();
        EXPECT_EQ(palette->nudge(), u"brief");
        // The paste went into the field, so its text has to be set back from the palette. Checking
        // both sides catches a field that still shows what the palette refused.
        EXPECT_EQ(nudge.text(), u"brief");
        EXPECT_EQ(improveView().guidance(),
                  u"Nudge must be plain text up to 4,096 UTF-8 bytes. Your previous text was retained.");
    }

    // Exactly 4,096 bytes is taken, characters kept as pasted.
    const QString limit = QStringLiteral("\u00A0").repeated(2'046) + QStringLiteral("\u2028x");
    ASSERT_EQ(text::utf8ByteCount(limit), 4'096);
    QApplication::clipboard()->setText(limit);
    nudge.selectAll();
    nudge.paste();
    EXPECT_EQ(palette->nudge(), limit);
}

// The refusal of an over-long paste wraps inside the body's side padding.
TEST_F(PaletteSectionsTest, TheRefusalOfAnOverLongPasteStaysInsideThePadding)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    // Far more than the draft accepts, so the paste is refused as a whole: the draft keeps its old
    // text and no shortened part of the paste gets in.
    QApplication::clipboard()->setText(QString(300'000, QLatin1Char('a')));
    improveView().editor()->setFocus();
    improveView().editor()->paste();
    drainPostedEvents();
    EXPECT_EQ(palette->draft(), u"Fix the login bug");
    ASSERT_FALSE(improveView().guidance().isEmpty());
    auto* line = improveView().findChild<KitText*>(QStringLiteral("paletteGuidance"));
    ASSERT_NE(line, nullptr);
    const QRect shown(line->mapTo(&improveView(), QPoint(0, 0)), line->size());
    // Measured in the view's coordinates, with 18 pixels of padding on each side. The height check
    // adds that every wrapped line has room, since a line that keeps to the width could still be
    // cut at the bottom.
    EXPECT_GE(shown.left(), 18) << line->text().toStdString();
    EXPECT_LE(shown.right(), improveView().width() - 18);
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    keepRender(window->grab().toImage(), QStringLiteral("palette-improve-refused-paste"));
}

TEST_F(PaletteSectionsTest, ThePickerListsTheCapturedInstructionFirstWhileRetrying)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    QComboBox& picker = *improveView().instructionPicker();
    const auto& instructions = settings->settings().instructions;
    ASSERT_GE(instructions.size(), 2);
    ASSERT_EQ(picker.count(), instructions.size());
    EXPECT_EQ(picker.currentText(), palette->instruction()->name);

    // A failed request, reopened for a retry, keeps its own instruction.
    palette->selectTarget(ImprovementTarget::defaultID());
    palette->submit();
    ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
    services.back()->answer.complete(failure(ScrivletError::improvementFailure(QStringLiteral("The agent stopped."))));
    // The failure itself brings the palette back to the editor; the test only waits for the mode
    // to change.
    ASSERT_TRUE(runEventLoopUntil([&] { return palette->mode().kind() == ModeKind::Improve; }));
    drainPostedEvents();
    const auto captured = palette->recoveryInstructionChoice();
    ASSERT_TRUE(captured);
    EXPECT_EQ(improveView().headerWord(), u"retry");
    // One entry more than the settings hold: the captured instruction takes index 0 and shifts the
    // others by one, so index 2 further down is instructions[1].
    ASSERT_EQ(picker.count(), instructions.size() + 1);
    EXPECT_EQ(picker.itemText(0), QStringLiteral("Captured \u00B7 ") + captured->instruction.name);
    EXPECT_EQ(picker.currentIndex(), 0);

    // Choosing it again changes nothing; a settings instruction replaces it.
    const Uuid revision = palette->draftRevisionID();
    // Emitted by hand, as the combo box does when an entry is picked, even the current one. An
    // unchanged revision id shows that choosing the captured instruction again is not an edit of
    // the draft.
    picker.activated(0);
    EXPECT_EQ(palette->draftRevisionID(), revision);
    EXPECT_EQ(picker.count(), instructions.size() + 1);
    picker.activated(2);
    drainPostedEvents();
    EXPECT_EQ(picker.count(), instructions.size());
    EXPECT_EQ(palette->instruction()->id, instructions[1].id);
    EXPECT_EQ(picker.currentText(), instructions[1].name);
}

TEST_F(PaletteSectionsTest, ControlsShareOneRowOnlyWhenTheyFit)
{
    open();
    edit(QStringLiteral("Fix the login bug"));
    QWidget& picker = *improveView().instructionPicker();
    QWidget& nudge = *improveView().nudgeField();
    QWidget& button = *improveView().improveButton();
    // Compared in the window's coordinates, because the controls need not share a parent and their
    // own y values would then mean different things.
    const auto top = [](QWidget& widget) { return widget.mapTo(widget.window(), QPoint(0, 0)).y(); };

    struct Case {
        int width;
        bool oneRow;
    };
    // Goes narrow and back again: the second 680 shows that the layout in two rows is undone once
    // the room returns.
    for (const Case& c : {Case{680, true}, Case{380, false}, Case{680, true}}) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, window->height());
        drainPostedEvents();
        EXPECT_EQ(improveView().controlsInOneRow(), c.oneRow);
        EXPECT_LE(picker.width(), 190);
        // In one row the picker and the button share a middle line, give or take a pixel for odd
        // heights. In two rows the picker stands alone above, and the button lines up with the
        // nudge field instead.
        if (c.oneRow) {
            EXPECT_GE(nudge.parentWidget()->width(), 160);
            EXPECT_LT(picker.mapTo(window.get(), QPoint()).x(), nudge.mapTo(window.get(), QPoint()).x());
            EXPECT_NEAR(top(picker) + picker.height() / 2, top(button) + button.height() / 2, 1);
        } else {
            EXPECT_LE(top(picker) + picker.height(), top(nudge));
            EXPECT_NEAR(top(nudge) + nudge.height() / 2, top(button) + button.height() / 2, 1);
        }
        // The side padding of 18 pixels must stay free to the right of the button in either
        // layout: at a width of 380 its right edge may reach 362.
        EXPECT_LE(button.mapTo(window.get(), QPoint(button.width(), 0)).x(), c.width - 18);
    }
}

// ---- the result view ----

TEST_F(PaletteSectionsTest, OneOutputShowsItsMetadataWithoutTabs)
{
    // The line break, U+2028 and U+00A0 all separate words, so the metadata counts seven: Fixed,
    // the, login, bug, with, care, now. They also test the copy below, since a conversion to plain
    // text could replace them.
    settle({success(QStringLiteral("Fixed the login bug\r\nwith\u2028care\u00A0now"))});
    PaletteResultView& view = resultView();
    const auto output = palette->selectedOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(view.status(), palette->copyStatus());
    EXPECT_EQ(view.metadata(), output->modelLabel() + QStringLiteral(" \u00B7 2.4s \u00B7 7 words"));
    EXPECT_TRUE(view.tabs().empty());
    EXPECT_FALSE(view.showsCaptureWarning());
    // The order matters beyond this test: others press these buttons by index, 1 for Save, 2 for
    // Regenerate and 3 for Compare.
    EXPECT_EQ(actionTitles(), (std::vector<QString>{QStringLiteral("Copy \u23CE"), QStringLiteral("Save Ctrl+S"),
                                                    QStringLiteral("Regenerate Ctrl+R"),
                                                    QStringLiteral("Compare Ctrl+L"), QStringLiteral("New Ctrl+N")}));
    EXPECT_TRUE(view.copyButton()->isEnabled());
    // The type of the style tells the prominent look from the bordered one that Copy takes while
    // the save strip is open. The cast is done on a pointer, so another style gives null and a
    // failed check instead of an exception.
    EXPECT_NE(dynamic_cast<const AmberButtonStyle*>(&view.copyButton()->style()), nullptr);

    // The text is shown read-only and copied with every character it has.
    SessionTextView* text = view.textView();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->accessibleName(), u"Improved prompt result");
    text->selectAll();
    text->copy();
    EXPECT_EQ(QApplication::clipboard()->mimeData()->text(), output->text);
    EXPECT_EQ(text->session()->text(), output->text);
}

TEST_F(PaletteSectionsTest, TabsFollowTheChosenOutput)
{
    ImprovementExecutionMetadata sonnet;
    sonnet.reportedModel = QStringLiteral("sonnet");
    // Only the first answer comes with metadata, so its tab can be compared with the literal
    // "sonnet". The label of the second is taken from the output's own modelLabel.
    settle({success(QStringLiteral("First answer"), sonnet), success(QStringLiteral("Second one here"))});
    PaletteResultView& view = resultView();
    ASSERT_EQ(view.tabs().size(), 2u);
    EXPECT_EQ(view.tabs()[0]->text(), u"sonnet Ctrl+1");
    EXPECT_EQ(view.tabs()[0]->toolTip(), u"sonnet");
    EXPECT_EQ(view.tabs()[1]->text(), palette->outputs()[1].modelLabel() + QStringLiteral(" Ctrl+2"));
    EXPECT_EQ(view.chosenTab(), 0);

    // The click changes the palette's selection and the view follows. The chosen tab, the text and
    // the metadata have to move together, with the words counted again: "Second one here" has 3.
    view.tabs()[1]->click();
    drainPostedEvents();
    EXPECT_EQ(palette->selectedOutput()->text, u"Second one here");
    EXPECT_EQ(view.chosenTab(), 1);
    EXPECT_EQ(view.textView()->session()->text(), u"Second one here");
    EXPECT_EQ(view.metadata(), palette->outputs()[1].modelLabel() + QStringLiteral(" \u00B7 2.4s \u00B7 3 words"));
}

TEST_F(PaletteSectionsTest, AnOutputThatCannotBeKeptIsMarkedAndOnlyCopied)
{
    // The last argument marks the answer as incomplete. The view then shows its capture warning
    // and names the Copy button differently, while the text itself can still be copied.
    settle({success(QStringLiteral("Half an answer"), std::nullopt, true)});
    PaletteResultView& view = resultView();
    EXPECT_TRUE(view.showsCaptureWarning());
    EXPECT_EQ(view.copyButton()->title(), u"Copy captured text \u23CE");
    view.copyButton()->click();
    drainPostedEvents();
    EXPECT_EQ(view.guidance(), u"Copied \u00B7 paste manually.");
    EXPECT_EQ(pasteboard->text, u"Half an answer");
}

TEST_F(PaletteSectionsTest, TheSaveStripTurnsCopyIntoASecondaryActionAndShrinksTheText)
{
    // A screen short enough for the strip to take room from the text: a maximum height of 450.
    screens = {{{0, 0, 1280, 800}, {0, 50, 1280, 750}}};
    settle({success(QStringLiteral("Fixed prompt"))});
    PaletteResultView& view = resultView();
    // Kept for two comparisons: the strip must make the box smaller than this, and closing the
    // strip must bring back exactly this height.
    const int height = view.textBox()->height();
    EXPECT_EQ(height, qRound(palette->resultHeight()));
    view.actions()[1]->click(); // Save
    drainPostedEvents();
    ASSERT_NE(palette->saveForm(), nullptr);
    EXPECT_EQ(view.copyButton()->title(), u"Copy");
    EXPECT_NE(dynamic_cast<const RizidezaBorderedButtonStyle*>(&view.copyButton()->style()), nullptr);
    EXPECT_EQ(view.textBox()->height(), qRound(palette->resultHeight()));
    EXPECT_LT(view.textBox()->height(), height);

    // The same button closes the strip, after which Copy has its shortcut back in the title.
    view.actions()[1]->click();
    drainPostedEvents();
    EXPECT_EQ(palette->saveForm(), nullptr);
    EXPECT_EQ(view.copyButton()->title(), u"Copy \u23CE");
    EXPECT_EQ(view.textBox()->height(), height);
}

TEST_F(PaletteSectionsTest, TheStorageBannerFollowsTheStores)
{
    settle({success(QStringLiteral("Fixed prompt"))});
    EXPECT_TRUE(resultView().banner().isEmpty());
    // A change of settings is saved a moment later.
    setAppearance(PaletteAppearance::Dark);
    // Read without draining events: the banner has to appear with the change itself, while the
    // save still waits for the scheduler.
    EXPECT_EQ(resultView().banner(), u"Saving changes\u2026");
    scheduler.advance(std::chrono::seconds(1));
    // The write ends some time after the scheduler has started it, so the test waits for the
    // banner to go instead of looking once.
    EXPECT_TRUE(runEventLoopUntil([&] { return resultView().banner().isEmpty(); }));
}

TEST_F(PaletteSectionsTest, ActionsReachTheController)
{
    settle({success(QStringLiteral("Fixed prompt"))});
    resultView().copyButton()->click();
    EXPECT_EQ(pasteboard->text, u"Fixed prompt");
    EXPECT_EQ(resultView().guidance(), u"Copied \u00B7 paste manually.");
    // Return that no field takes copies too; with Ctrl it does not.
    pasteboard->changeByAnotherApplication(QStringLiteral("elsewhere"));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(pasteboard->text, u"elsewhere");
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(pasteboard->text, u"Fixed prompt");
    EXPECT_EQ(resultView().restoreButton(), nullptr) << "nothing to restore";

    resultView().actions()[3]->click(); // Compare
    ASSERT_EQ(compared.size(), 1u);
    EXPECT_EQ(compared.back().source, u"Fixed prompt");
    drainPostedEvents();

    // Brings the result back, because an action can leave it; the same call stands before New for
    // the same reason.
    palette->showResult(std::nullopt, std::nullopt);
    resultView().actions()[2]->click(); // Regenerate
    EXPECT_EQ(palette->mode().kind(), ModeKind::Improve);
    // Regenerate goes back to the text that was first submitted, whereas Compare above took the
    // answer as its source.
    EXPECT_EQ(palette->draft(), u"Fix the login bug");
    drainPostedEvents();

    palette->showResult(std::nullopt, std::nullopt);
    resultView().actions().back()->click(); // New
    EXPECT_EQ(palette->mode().kind(), ModeKind::Search);
}

// However the Improve was sent, and when the palette comes back to a finished
// result, the answer's face gives the keys to the answer's text: a screen
// reader finds it with the keys and reads its name, and its ring shows. One
// more Space there changes nothing; Return copies, as it does on that face.
TEST_F(PaletteSectionsTest, TheAnswerTakesTheKeysInItsTextWithItsNameAndItsRing)
{
    installAccessibleInterfaces();
    const QString answer = QStringLiteral("Fix the login bug: check the token first.");
    const auto toFront = [&] {
        // QApplication reports a focus widget only while one of its windows is active, so the
        // palette is activated and the wait confirms it before any focus is checked.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(runEventLoopUntil([&] { return window->isActiveWindow(); }));
    };
    const auto pressOn = [&](QWidget* keys, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focus is set and confirmed before the key is sent, so the send really starts from
        // the widget the row names.
        keys->setFocus();
        drainPostedEvents();
        ASSERT_EQ(QApplication::focusWidget(), keys);
        QTest::keyClick(keys, key, modifiers);
    };
    struct Way {
        const char* name;
        std::function<void()> send;
        // The clipboard changes while it runs: nothing is copied automatically.
        bool clipboardChanges;
        // The palette is hidden as the answer comes, and shown again on it.
        bool comesBack;
        const char* status;
    };
    const std::vector<Way> ways = {
        {"Space on Improve", [&] { pressOn(improveView().improveButton(), Qt::Key_Space); }, false, false,
         "Copied at completion"},
        {"Ctrl+Return in the draft", [&] { pressOn(improveView().editor(), Qt::Key_Return, Qt::ControlModifier); },
         false, false, "Copied at completion"},
        {"shown again on a result not copied",
         [&] { pressOn(improveView().improveButton(), Qt::Key_Space); }, true, true,
         "Ready \u00B7 not copied automatically"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        arrangeAfresh([&] {
            open();
            edit(QStringLiteral("Fix the login bug"));
            palette->selectTarget(ImprovementTarget::defaultID());
        });
        toFront();
        const std::size_t index = services.size();
        way.send();
        ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        // Both changes fall between the call and its answer, for it is when the answer arrives
        // that the automatic copy is decided and that the palette has to be out of sight.
        if (way.clipboardChanges) {
            pasteboard->changeByAnotherApplication(QStringLiteral("elsewhere"));
        }
        if (way.comesBack) {
            palette->hide();
            drainPostedEvents();
        }
        services[index]->answer.complete(success(answer));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        drainPostedEvents();
        if (way.comesBack) {
            // The result is shown again on request, and the window has to be activated once more
            // after having been hidden.
            palette->showResult(std::nullopt, std::nullopt);
            drainPostedEvents();
            toFront();
        }
        ASSERT_EQ(palette->mode().kind(), ModeKind::Result);
        EXPECT_EQ(resultView().status(), QString::fromUtf8(way.status));

        SessionTextView* text = resultView().textView();
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), text);
        // Looks for the focus from the window down through the accessible tree, as a screen reader
        // would. A text that has the keys but is missing from that tree, or stands behind another
        // focused node, fails here.
        QAccessibleInterface* read = firstFocusedInTree(QAccessible::queryAccessibleInterface(window.get()));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->object(), text) << "read on a " << read->object()->metaObject()->className();
        EXPECT_EQ(read->text(QAccessible::Name), u"Improved prompt result");
        expectFocusRingShown(*window, *text);

        // A marker on the clipboard: Space must leave it alone, and Return must replace it with
        // the answer.
        pasteboard->changeByAnotherApplication(QStringLiteral("elsewhere"));
        QTest::keyClick(text, Qt::Key_Space);
        drainPostedEvents();
        EXPECT_EQ(palette->mode().kind(), ModeKind::Result);
        EXPECT_EQ(palette->saveForm(), nullptr);
        EXPECT_EQ(palette->guidance(), std::nullopt);
        EXPECT_EQ(pasteboard->text, u"elsewhere") << "Space copied";
        EXPECT_EQ(QApplication::focusWidget(), text);

        QTest::keyClick(text, Qt::Key_Return);
        drainPostedEvents();
        EXPECT_EQ(pasteboard->text, answer) << "Return copies";
        EXPECT_EQ(palette->guidance(), u"Copied \u00B7 paste manually.");
        EXPECT_EQ(QApplication::focusWidget(), text);
    }
}

TEST_F(PaletteSectionsTest, TheRestoreButtonShowsWhileTheLauncherCanRestore)
{
    // The slot character is what lets the key 3 run this prompt from the search.
    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'3'));
    settle({success(QStringLiteral("Fixed prompt"))});
    EXPECT_EQ(resultView().restoreButton(), nullptr);

    // A pinned prompt replaces the clipboard and keeps what it held.
    palette->newPrompt();
    search();
    ASSERT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_3), false));
    // These two carry the launch through to its end. Only after that is the launcher asked whether
    // it can restore what the clipboard held before.
    deliver();
    finishLaunch();
    ASSERT_TRUE(palette->launcher().canRestore());
    palette->showResult(std::nullopt, std::nullopt);
    drainPostedEvents();
    ASSERT_EQ(palette->mode().kind(), ModeKind::Result);
    ASSERT_NE(resultView().restoreButton(), nullptr);
    resultView().restoreButton()->click();
    drainPostedEvents();
    // Restoring uses up the kept clipboard, so the button disappears with the click that used it.
    EXPECT_EQ(resultView().guidance(), u"Previous clipboard restored.");
    EXPECT_EQ(resultView().restoreButton(), nullptr);
}

// ---- the panel's size and place ----

TEST_F(PaletteSectionsTest, NothingIsCutUnderTheFooterInAnyMode)
{
    // Every shown widget of the current mode is whole, and the card is as
    // tall as what it shows: no scroll bar, no empty band.
    const auto expectWhole = [&](const char* where) {
        SCOPED_TRACE(where);
        // Comes first because it drains the posted events; the geometry read after it has settled
        // by then.
        expectFitted();
        QWidget* section = window->view().currentSection();
        for (QScrollArea* scroll : section->findChildren<QScrollArea*>()) {
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(window.get())) << scroll->objectName().toStdString();
        }
        for (QWidget* widget : section->findChildren<QWidget*>()) {
            // Hidden widgets and those without height have nothing to be cut, and the scroll bars
            // are dealt with in the loop above.
            if (!widget->isVisibleTo(window.get()) || widget->height() == 0 || qobject_cast<QScrollBar*>(widget)) {
                continue;
            }
            // visibleRegion is clipped by the widgets above this one, so a visible height smaller
            // than the widget's own means that some edge cuts it or something covers its top or
            // bottom.
            EXPECT_EQ(widget->visibleRegion().boundingRect().height(), widget->height())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
    };

    open();
    expectWhole("the empty search");
    typeQuery(QStringLiteral("no such prompt"));
    expectWhole("a typed query");
    palette->showHUD(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Copied"), QStringLiteral("Fix"), true});
    expectWhole("a heads-up");
    palette->hide();
    open();
    palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    expectWhole("the editor");
    // Hidden first, because settle opens the palette itself once its group is running.
    palette->hide();
    settle({success(QStringLiteral("Fixed prompt")), success(QStringLiteral("Half an answer"), std::nullopt, true)});
    expectWhole("the result");
    resultView().actions()[1]->click(); // Save
    expectWhole("the result with its save strip");
    resultView().actions()[1]->click();
    // The second output is the incomplete one, so the same group serves both for the plain result
    // and for the one with the warning.
    palette->selectResult(palette->outputs()[1].id);
    expectWhole("the result with its capture warning");
}

TEST_F(PaletteSectionsTest, ThePanelFollowsTheStorageBannerAsItComesAndGoes)
{
    settle({success(QStringLiteral("Fixed prompt"))});
    expectFitted();
    // The height without a banner, which both cases must return to. The banner may add to it only
    // while a save is pending.
    const int bare = window->height();

    struct Case {
        const char* name;
        std::function<void()> begin;
        std::function<void()> finish;
        // Whether the save waits for the test while events run.
        bool held;
    };
    const std::vector<Case> cases = {
        // The settings document saves once its debounce has run out.
        {"a settings save", [&] { setAppearance(PaletteAppearance::Dark); },
         [&] { scheduler.advance(std::chrono::seconds(1)); }, true},
        // A history write ends on the store's queue, and its end reaches the
        // panel after the fit its start asked for.
        {"a history write",
         [&] { history->renameStub(history->stubs().front().id, QStringLiteral("Renamed")); },
         [&] { history->flush(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.begin();
        // Read before any event runs, since a history write can end as soon as they do. That is
        // also why only the held save is measured with its banner still up.
        ASSERT_EQ(resultView().banner(), u"Saving changes\u2026");
        if (c.held) {
            expectFitted();
            EXPECT_GT(window->height(), bare);
        }
        c.finish();
        expectFitted();
        EXPECT_TRUE(resultView().banner().isEmpty());
        EXPECT_EQ(window->height(), bare);
    }
}

TEST_F(PaletteSectionsTest, ResizesKeepThePanelWhereItWasPlaced)
{
    open();
    // The first placement is the reference for every round, so drift adds up and shows: one pixel
    // lost per change would come to 20 after four rounds of five.
    const QRect placed = window->geometry();
    // A window manager reports interim positions of the window it frames,
    // its own corner among them; the panel keeps its top edge and centre.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::pair<const char*, std::function<void()>>> resizes = {
            {"a typed query", [&] { palette->setQuery(QStringLiteral("something")); }},
            {"the editor", [&] { palette->openEditor(QStringLiteral("Fix it"), std::nullopt, std::nullopt); }},
            {"a heads-up", [&] { palette->showHUD(PaletteHUD{PaletteHUD::Tone::Neutral, QStringLiteral("Kept"),
                                                             QString(), true}); }},
            {"the repository question", [&] { palette->openRepositoryQuestion(true); }},
            {"the search again", [&] { palette->newPrompt(); }},
        };
        for (const auto& [name, resize] : resizes) {
            SCOPED_TRACE(name);
            // Stands in for such an interim position. A panel that worked out its new frame from
            // where it happens to be would stay in the corner, and the checks on its top edge and
            // centre would fail.
            window->move(0, 0);
            resize();
            drainPostedEvents();
            EXPECT_EQ(window->geometry().top(), placed.top());
            EXPECT_EQ(window->geometry().center().x(), placed.center().x());
        }
    }
}

// ---- the keyboard ----

TEST_F(PaletteSectionsTest, TabReachesEveryControlInReadingOrderAndNothingThatShowsNothing)
{
    // Tab from `first` round to it again: every stop shown, none a bare
    // scroll area, and each below or right of the one before but once, where
    // Tab goes round from the last to the top.
    const auto walk = [&](QWidget* first, const char* where) -> std::vector<QWidget*> {
        SCOPED_TRACE(where);
        first->setFocus();
        std::vector<QWidget*> stops;
        int rounds = 0;
        // Ends when Tab comes back to the first stop, when the focus is lost, or at 40 stops,
        // which the check after the loop reports as an order that does not close.
        for (QWidget* at = first; stops.size() < 40;) {
            stops.push_back(at);
            QTest::keyClick(at, Qt::Key_Tab);
            drainPostedEvents();
            at = window->focusWidget();
            if (!at) {
                ADD_FAILURE() << "the focus left the palette";
                break;
            }
            if (at == first) {
                break;
            }
            EXPECT_TRUE(at->isVisibleTo(window.get())) << at->metaObject()->className();
            // A text view is a scroll area by its class and still a proper stop, hence the
            // exception. Any other scroll area would take the keys with nothing to show for it.
            EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(at) && !qobject_cast<SessionTextView*>(at))
                << at->metaObject()->className();
            const QRect before = stops.back()->rect().translated(stops.back()->mapTo(window.get(), QPoint()));
            const QRect here = at->rect().translated(at->mapTo(window.get(), QPoint()));
            // A stop is in order if it begins below the one before, with 4 pixels of overlap
            // allowed, or lies to its right on the same row. After a stop whose bottom is at 130,
            // a top of 126 counts as below, while a top of 110 needs a greater left edge. Anything
            // else is a jump back, allowed once.
            if (!(here.top() >= before.bottom() - 4 || (here.left() > before.left() && here.top() < before.bottom()))) {
                ++rounds;
                EXPECT_EQ(rounds, 1) << at->metaObject()->className() << " " << at->objectName().toStdString()
                                     << " after " << stops.back()->metaObject()->className() << " "
                                     << stops.back()->objectName().toStdString();
            }
        }
        EXPECT_LT(stops.size(), 40u) << "Tab comes round";
        return stops;
    };

    open();
    palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
    drainPostedEvents();
    const auto editorStops = walk(improveView().editor(), "the editor");
    EXPECT_NE(std::ranges::find(editorStops, improveView().instructionPicker()), editorStops.end());
    EXPECT_NE(std::ranges::find(editorStops, improveView().nudgeField()), editorStops.end());
    palette->hide();

    settle({success(QStringLiteral("Fixed prompt")), success(QStringLiteral("Another"))});
    const auto resultStops = walk(resultView().textView(), "the result");
    EXPECT_NE(std::ranges::find(resultStops, resultView().tabs()[1]), resultStops.end());
    EXPECT_NE(std::ranges::find(resultStops, resultView().copyButton()), resultStops.end());

    // Ctrl+S opens the save strip with its name field taking the keys.
    QTest::keyClick(window->focusWidget(), Qt::Key_S, Qt::ControlModifier);
    drainPostedEvents();
    ASSERT_NE(palette->saveForm(), nullptr);
    PaletteSaveStrip* strip = resultView().saveStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(window->focusWidget(), strip->nameField());
    walk(strip->nameField(), "the result with its save strip");
}

// Tab round the palette in each of its states, in both looks, from the stop
// at its top: every stop shows its ring, is what assistive tools find with
// the keys, and reads with a name.
TEST_F(PaletteSectionsTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    savePrompt(QStringLiteral("Release notes"), QStringLiteral("Write release notes for this diff."), QChar(u'1'));
    savePrompt(QStringLiteral("Bug report"), QStringLiteral("Turn this into a bug report."));
    const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, QStringLiteral("claude"),
                                     QStringLiteral("Authenticate that CLI in a terminal before trying again."),
                                     ImprovementRecovery::Action::NativeAuthentication};
    // One palette through its states, each arranged on the one before.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<QWidget*()> first;
    } states[] = {
        {"search", [&] { open(); }, [&] { return searchView().field(); }},
        {"search-typed", [&] { typeQuery(QStringLiteral("re")); }, [&] { return searchView().field(); }},
        {"result",
         [&] {
             palette->hide();
             settle({success(QStringLiteral("Fixed prompt")),
                     success(QStringLiteral("Half an answer"), std::nullopt, true)});
         },
         [&] { return resultView().tabs().front(); }},
        {"result-saving",
         [&] {
             palette->toggleSave();
             deliver();
             ASSERT_NE(resultView().saveStrip(), nullptr);
         },
         [&] { return resultView().tabs().front(); }},
        {"improve",
         [&] {
             palette->hide();
             open();
             edit(QStringLiteral("Fix the login bug"));
         },
         [&] { return improveView().editor(); }},
        {"improve-failed",
         [&] {
             improveEnding(failure(ScrivletError::improvementRecovery(signIn)));
             drainPostedEvents();
             ASSERT_NE(improveView().recoveryButton(), nullptr);
         },
         [&] { return improveView().editor(); }},
        // Last: the job runs on to the end of the test.
        {"running",
         [&] {
             palette->hide();
             startJob();
             open();
         },
         [&] { return button(*window->view().runningView(), QStringLiteral("cancel")); }},
    };
    // The states run in the order of the table, since some build on the one before: result-saving
    // opens the strip on the result just reached, and search-typed types into the search that is
    // already open.
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.arrange();
        // An ASSERT inside a lambda or a helper returns from that function only. The failure is
        // picked up here, so the walk does not go on over a state that was not reached.
        ASSERT_FALSE(HasFatalFailure());
        drainPostedEvents();
        ASSERT_TRUE(window->isVisible());
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(runEventLoopUntil([&] { return window->isActiveWindow(); }));
        QWidget* first = state.first();
        ASSERT_NE(first, nullptr);
        walkTabOrder(*window, *first, QStringLiteral("tab-walk-palette-") + QString::fromLatin1(state.name));
    }
}

TEST_F(PaletteSectionsTest, TheFootersTabHintNamesWhereTabGoes)
{
    const auto tabHint = [&] {
        // Looks a hint up by the Tab symbol and gives the label beside it, or an empty string if
        // the footer has no hint for Tab.
        for (const Hint& hint : window->view().footerHints()) {
            if (hint.first == u"\u21E5") {
                return hint.second;
            }
        }
        return QString();
    };
    open();
    SessionTextView* search = window->view().searchView()->field();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("Fix the login bug"));
    drainPostedEvents();
    // Each hint is read before the key it describes is pressed, so the footer's promise is
    // compared with what Tab then does.
    EXPECT_EQ(tabHint(), u"editor");
    QTest::keyClick(search, Qt::Key_Tab);
    drainPostedEvents();
    ASSERT_EQ(palette->mode().kind(), ModeKind::Improve);
    EXPECT_EQ(window->focusWidget(), improveView().editor());

    EXPECT_EQ(tabHint(), u"instruction");
    QTest::keyClick(improveView().editor(), Qt::Key_Tab);
    drainPostedEvents();
    EXPECT_EQ(window->focusWidget(), improveView().instructionPicker());
    EXPECT_EQ(improveView().instructionPicker()->accessibleName(), u"Improvement instruction");
}

TEST_F(PaletteSectionsTest, TheStorageBannerLeavesTheKeyboardWhereItWas)
{
    // The stores' saves end on their queues whenever they do: a banner that
    // comes and goes meanwhile moves neither the focus nor the Tab order.
    settle({success(QStringLiteral("Fixed prompt")), success(QStringLiteral("Another"))});
    // A QPointer turns null when its widget is deleted. A view that rebuilt its buttons for the
    // banner would therefore fail the checks below, where a plain pointer would be left dangling.
    const QPointer<QWidget> save = resultView().actions()[1];
    const QPointer<QWidget> regenerate = resultView().actions()[2];
    struct Step {
        const char* name;
        std::function<void()> run;
        bool banner;
    };
    const std::vector<Step> steps = {
        {"a settings save begins", [&] { setAppearance(PaletteAppearance::Dark); }, true},
        {"it ends", [&] { scheduler.advance(std::chrono::seconds(1)); }, false},
        {"a history write begins",
         [&] { history->renameStub(history->stubs().front().id, QStringLiteral("Renamed")); }, true},
        {"it ends", [&] { history->flush(); }, false},
    };
    save->setFocus();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        // A save shows its banner as it begins; the history's write may end
        // while the events run, so the banner is checked before they do.
        if (step.banner) {
            EXPECT_EQ(resultView().banner(), u"Saving changes\u2026");
        }
        drainPostedEvents();
        if (!step.banner) {
            EXPECT_TRUE(resultView().banner().isEmpty());
        }
        ASSERT_TRUE(save);
        EXPECT_EQ(window->focusWidget(), save.data());
    }
    // After two banners have come and gone, Tab must still lead from Save to the same Regenerate
    // button that was recorded at the start.
    QTest::keyClick(save, Qt::Key_Tab);
    ASSERT_TRUE(regenerate);
    EXPECT_EQ(window->focusWidget(), regenerate.data());
}

TEST_F(PaletteSectionsTest, RendersTheEditorAndTheResultInBothAppearances)
{
    const std::pair<PaletteAppearance, QString> appearances[] = {{PaletteAppearance::Light, QStringLiteral("light")},
                                                                  {PaletteAppearance::Dark, QStringLiteral("dark")}};
    for (const auto& [appearance, name] : appearances) {
        setAppearance(appearance);
        open();
        edit(QStringLiteral("Rewrite the release notes so a customer understands what changed.\n\nKeep the "
                            "version numbers."));
        palette->setNudge(QStringLiteral("Keep it short"));
        keep(QStringLiteral("improve-") + name);
        // Submitting without a target gives the refused look and starts no job, so the loop can go
        // on with the next appearance.
        palette->selectTarget(std::nullopt);
        palette->submit();
        keep(QStringLiteral("improve-refused-") + name);
        window->resize(420, window->height());
        keep(QStringLiteral("improve-narrow-") + name);
        palette->hide();
        // Set back after the narrow render, so that the second appearance starts from the same
        // width as the first.
        window->resize(680, window->height());
    }
    ImprovementExecutionMetadata sonnet;
    sonnet.reportedModel = QStringLiteral("sonnet");
    settle({success(QStringLiteral("Rewrite the release notes for customers:\n- say what changed\n- keep every "
                                   "version number\n- one short paragraph per change"),
                    sonnet),
            success(QStringLiteral("Partial answer"), std::nullopt, true)});
    for (const auto& [appearance, name] : appearances) {
        setAppearance(appearance);
        palette->showResult(std::nullopt, std::nullopt);
        keep(QStringLiteral("result-") + name);
        palette->selectResult(palette->outputs()[1].id);
        keep(QStringLiteral("result-incomplete-") + name);
        // The first output is selected again at the end, so both appearances start from the same
        // one.
        palette->selectResult(palette->outputs()[0].id);
        palette->hide();
    }
}

// The palette with a result, shown in one look and switched to the other as
// the Appearance setting switches it: every text it shows reads off what is
// painted under it.
TEST_F(PaletteSectionsTest, EveryTextOfAResultReadsAfterTheLookChanges)
{
    settle({success(QStringLiteral("Rewrite the release notes for customers: say what changed, keep every version "
                                   "number, one short paragraph per change."))});
    for (const auto& [from, to] : {std::pair(Appearance::Light, Appearance::Dark),
                                   std::pair(Appearance::Dark, Appearance::Light)}) {
        const QString name = QStringLiteral("result-switched-to-") +
                             (to == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
        SCOPED_TRACE(name.toStdString());
        ApplicationLook look(from);
        // The result is first shown in the old look and switched while on screen. Colours that a
        // widget took over when it was shown and did not renew would then stand out; a palette
        // opened in the new look would not reveal them.
        look.switchTo(from, *settings);
        palette->showResult(std::nullopt, std::nullopt);
        drainPostedEvents();
        ASSERT_EQ(palette->mode().kind(), ModeKind::Result);
        look.switchTo(to, *settings);
        const QImage image = window->grab().toImage();
        keepRender(image, QStringLiteral("palette-") + name);
        EXPECT_EQ(faintTexts(*window, image), QStringList());
        palette->hide();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
