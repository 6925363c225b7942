// The Run screen on the offscreen platform over a Workspace state with a
// recording request driver: typing through the revision editor, the provider
// menu, the gates of Run, the output card through a Run's life, the preview,
// and renders in both looks.
#include "views/workspace/run/RunScreenView.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "support/ContextMenuTesting.h"
#include "support/WheelTurns.h"
#include "support/WidgetRendering.h"
#include "views/palette/AgentPicker.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/run/RunOutputCard.h"
#include "views/workspace/run/RunProviderMenu.h"
#include "views/workspace/run/RunRevisionPreview.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "services/workspace/run/ImproveState.h"
#include "stores/RecipeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Exercises RunScreenView with real widgets over a Workspace state whose requests are recorded
// instead of run. A test installs agents, opens a prompt and calls show(), then acts through
// clicks, keys or the state itself. Started requests collect in started, and the test plays the
// agent by sending events to their sinks or calling complete(). The screen catches up in settle(),
// so that call stands between an action and what is read from the widgets. Text is checked in the
// state as well as on the screen, because the two can differ.
const QString kClaude = QStringLiteral("claude");

// The rows of a preview column that carry a tint.
QList<qsizetype> tintedRows(const RevisionPreviewColumn& column)
{
    QList<qsizetype> rows;
    qsizetype row = 0;
    // Reads the block formats in the document, not the column's own changed() list, so a test can
    // hold what was meant to be tinted against what is. Rows count from 0, like changed().
    for (QTextBlock block = column.textView()->document()->firstBlock(); block.isValid(); block = block.next(), ++row) {
        if (block.blockFormat().background().style() != Qt::NoBrush) {
            rows << row;
        }
    }
    return rows;
}
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");

// The helpers look widgets up afresh by object name or title, since the screen replaces parts such
// as the output card while a test runs. A pointer kept across settle() may be dangling unless it
// is a QPointer.
class RunScreenViewTest : public test::WorkspaceScreenViewTest<> {
protected:
    // Builds a new screen over the current state and points view at it, so it has to follow
    // open(). The recovery callback captures this and reads recoveryAnswer when it is called, not
    // when the screen is made.
    RunScreenView& show(Appearance appearance = Appearance::Light)
    {
        view = &showScreen(
            [this] {
                return new RunScreenView(state->run(), *state, [this](const ImprovementRecovery&) { return recoveryAnswer; });
            },
            appearance, QSize(960, 760));
        settle();
        return *view;
    }

    // Gives null when no child has both the name and the type, so a wrong type looks like a
    // missing widget.
    template <typename W>
    W* named(const QString& name) const
    {
        return view->findChild<W*>(name);
    }

    // Takes the first button with this exact title that is not hidden within the view. Null
    // therefore means that the screen does not offer the action, which several tests check for.
    StyledButton* button(const QString& title) const
    {
        for (StyledButton* found : view->findChildren<StyledButton*>()) {
            if (found->title() == title && found->isVisibleTo(view)) {
                return found;
            }
        }
        return nullptr;
    }

    // A widget that was not built and one that is hidden both count as not shown.
    // isVisibleTo(view) asks about the widget and its parents up to the view, whatever the
    // window's own state is.
    bool shows(const QString& name) const
    {
        const QWidget* widget = view->findChild<QWidget*>(name);
        return widget != nullptr && widget->isVisibleTo(view);
    }

    // A missing label, a hidden one and an empty one all compare equal to QString(), so an empty
    // result says that no text is shown but not why.
    QString shownText(const QString& name) const
    {
        const auto* text = named<KitText>(name);
        return text != nullptr && text->isVisibleTo(view) ? text->text() : QString();
    }

    QString statusText() const
    {
        const auto* status = named<WorkspaceResultStatusView>(QStringLiteral("runOutputStatus"));
        return status != nullptr ? status->statusLabel()->text() : QString();
    }

    // Places an empty selection behind the last character through the session, without a key
    // press, and then types into the widget as a user would. The position is counted in the
    // session's text, not in the widget's document.
    void typeAtEnd(const QString& keys)
    {
        SessionTextView* editor = view->editor();
        editor->setFocus();
        editor->session()->select({editor->session()->text().size(), 0});
        QTest::keyClicks(editor, keys);
        settle();
    }

    // Leaves the window in the light look for the steps that follow. The ASSERT returns from this
    // helper alone: the calling test goes on, and the window then keeps the look being rendered.
    void renderBothLooks(const QString& name)
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*window, appearance);
            settle();
            const QImage image = test::renderWidget(*window, QSize(960, 760));
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
        ScrivletTheme::applyToWindow(*window, Appearance::Light);
    }

    // Set by show() and not owned here. After a test resets the window it points at a destroyed
    // screen until show() is called again.
    RunScreenView* view = nullptr;
    bool recoveryAnswer = true;
};

TEST_F(RunScreenViewTest, TypingEditsTheRevisionByteForByteAndTheComposerFollows)
{
    install({kClaude});
    // These are characters a QTextDocument does not hand back unchanged: toPlainText() gives
    // U+2028 as a line feed and U+00A0 as a plain space. The check after the edit therefore reads
    // the state's prompt and not the widget's text.
    open(QStringLiteral("line one\r\nline\u2028two\u00A0end"));
    show();
    ASSERT_NE(view->editor(), nullptr);
    // Compares addresses: an equal copy of the session would let the composer and the rest of the
    // Workspace drift apart.
    EXPECT_EQ(view->editor()->session(), &state->sessionState().revisionEditor()) << "the composer edits the shared revision editor";
    EXPECT_FALSE(shows(QStringLiteral("runPromptPlaceholder")));
    EXPECT_EQ(shownText(QStringLiteral("runRevisionLabel")), QStringLiteral("Editable revision \u00B7 0"));

    typeAtEnd(QStringLiteral("!"));
    EXPECT_EQ(state->prompt(), QStringLiteral("line one\r\nline\u2028two\u00A0end!"))
        << "CR LF, U+2028 and U+00A0 survive an edit";
    EXPECT_EQ(shownText(QStringLiteral("runRevisionLabel")), QStringLiteral("Editable revision \u00B7 1"));

    // An empty Workspace: the placeholder until the first character.
    open(std::nullopt);
    show();
    EXPECT_TRUE(shows(QStringLiteral("runPromptPlaceholder")));
    EXPECT_EQ(shownText(QStringLiteral("runRevisionLabel")), QStringLiteral("Editable revision \u00B7 0"));
    EXPECT_FALSE(button(QStringLiteral("Restore Original"))->isEnabled());
    typeAtEnd(QStringLiteral(" "));
    EXPECT_EQ(state->prompt(), QStringLiteral(" "));
    EXPECT_FALSE(shows(QStringLiteral("runPromptPlaceholder"))) << "white space counts as content";
    EXPECT_FALSE(named<StyledButton>(QStringLiteral("runButton"))->isEnabled()) << "but a blank prompt cannot run";
}

TEST_F(RunScreenViewTest, AnEditOverTheLimitIsRefusedAndSaysSo)
{
    install({kClaude});
    // 256 × 1024 = 262,144, and each "a" is one byte in UTF-8, so the text sits exactly on the
    // limit and is accepted. The "b" typed below would make it 262,145.
    open(QString(262'144, QLatin1Char('a')));
    show();
    EXPECT_FALSE(shows(QStringLiteral("runEditRejection")));
    typeAtEnd(QStringLiteral("b"));
    EXPECT_EQ(state->prompt().size(), 262'144) << "the previous revision stays";
    EXPECT_EQ(shownText(QStringLiteral("runEditRejection")),
              QStringLiteral("Prompt exceeds the 256 KiB limit. Your previous revision is unchanged."));
    EXPECT_EQ(named<KitText>(QStringLiteral("runEditRejection"))->accessibleName(),
              QStringLiteral("Prompt edit rejected"));
}

// ---- undo, and the keys that leave the editor ----

// The prompt editor with the keys in it, its window active.
class RunEditorKeysTest : public RunScreenViewTest {
protected:
    // Opens the fixture's own prompt, kPrompt, in a new screen. The window is made active first,
    // because QApplication::focusWidget() reports a widget of the active window.
    SessionTextView& showEditor()
    {
        open();
        show();
        QApplication::setActiveWindow(window.get());
        view->editor()->setFocus(Qt::OtherFocusReason);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), view->editor());
        return *view->editor();
    }

    // Sends the key to whichever widget has the focus, so a press after Tab has left the editor
    // lands where the focus went, as it would on a desktop.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // QTest::keyClicks() delivers to the widget it is given even without focus. The check first
    // makes sure that an earlier key has not moved the focus away, which the typing would hide.
    void type(const QString& keys)
    {
        ASSERT_EQ(QApplication::focusWidget(), view->editor());
        QTest::keyClicks(view->editor(), keys);
        settle();
    }

    void undo() { press(Qt::Key_Z, Qt::ControlModifier); }
    void redo() { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
};

TEST_F(RunEditorKeysTest, UndoTakesBackOneRunOfTypingAtATimeAndRedoBringsEachBack)
{
    showEditor();
    // With everything selected, "alpha" replaces the prompt. Removing the old text and typing the
    // new one belong to one run, so the last undo goes from "alpha" straight to kPrompt.
    press(Qt::Key_A, Qt::ControlModifier);
    type(u"alpha"_s);
    press(Qt::Key_End, Qt::ControlModifier);  // where the caret already stands
    type(u" beta"_s);
    press(Qt::Key_End, Qt::ControlModifier);
    type(u" gamma"_s);
    ASSERT_EQ(state->prompt(), u"alpha beta gamma"_s);

    // The texts the undos pass through, newest first. The list serves again after " delta" has
    // taken the place of " gamma", because the two runs before it are the same.
    const QStringList backwards{u"alpha beta"_s, u"alpha"_s, kPrompt};
    for (const QString& expected : backwards) {
        undo();
        EXPECT_EQ(state->prompt(), expected);
    }
    for (const QString& expected : {u"alpha"_s, u"alpha beta"_s, u"alpha beta gamma"_s}) {
        redo();
        EXPECT_EQ(state->prompt(), expected);
    }

    // Typing after an undo replaces only what was undone: every run before it
    // is still there, one undo each.
    undo();
    type(u" delta"_s);
    EXPECT_EQ(state->prompt(), u"alpha beta delta"_s);
    for (const QString& expected : backwards) {
        undo();
        EXPECT_EQ(state->prompt(), expected);
    }
    // Three runs were typed and three undos made. Opening the prompt is no step of its own, so
    // nothing is left to take back.
    EXPECT_FALSE(view->editor()->session()->canUndo());
}

TEST_F(RunEditorKeysTest, ARunOfTypingEndsAtAMoveALeaveAnotherEditOrAPause)
{
    struct Case {
        const char* name;
        std::function<void()> between;  // after "alpha", before " beta"
        QString afterOneUndo;
    };
    // If the step in between ends the run, one undo removes just " beta" and leaves "alpha". If it
    // does not, "alpha" and " beta" are one run, and the undo goes back to kPrompt. A deletion
    // leaves its own result: Backspace makes "alph", and that is what stays after the undo. The
    // two pauses mark the boundary: exactly kTypingPause ends a run, one millisecond less does
    // not.
    const std::vector<Case> cases = {
        {"End, where the caret stands", [&] { press(Qt::Key_End); }, u"alpha"_s},
        {"a click where the caret stands",
         [&] {
             SessionTextView* editor = view->editor();
             // cursorRect() is in viewport coordinates, so the click goes to the viewport and not
             // to the editor around it.
             QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, editor->cursorRect().center());
             settle();
         },
         u"alpha"_s},
        {"the keys leave and come back",
         [&] {
             // Goes out and back by keys alone. An ASSERT inside this function ends the function
             // but not the loop, so the typing that follows checks the focus again.
             press(Qt::Key_Tab, Qt::ControlModifier);
             ASSERT_NE(QApplication::focusWidget(), view->editor());
             press(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), view->editor());
         },
         u"alpha"_s},
        {"a deletion", [&] { press(Qt::Key_Backspace); }, u"alph"_s},
        {"a pause in typing", [&] { clock.advance(EditingSession::kTypingPause); }, u"alpha"_s},
        // None of these ends it.
        {"a shorter pause", [&] { clock.advance(EditingSession::kTypingPause - 1ms); }, kPrompt},
        {"Shift alone", [&] { press(Qt::Key_Shift, Qt::ShiftModifier); }, kPrompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the prompt anew for every case, so that neither text nor undo steps carry over
        // from the one before.
        showEditor();
        press(Qt::Key_A, Qt::ControlModifier);
        type(u"alpha"_s);
        c.between();
        type(u" beta"_s);
        undo();
        EXPECT_EQ(state->prompt(), c.afterOneUndo);
    }
}

TEST_F(RunEditorKeysTest, ShiftTabLeavesBackwardsAsCtrlShiftTabDoesAndTabTypesATab)
{
    SessionTextView& editor = showEditor();
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    // The widget this key reaches is the yardstick: both forms of Shift+Tab have to end on the
    // same one.
    QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, &editor) << "Ctrl+Shift+Tab leaves";

    struct Key {
        const char* name;
        Qt::Key key;
    };
    // The desktop sends Shift+Tab as Backtab; a synthesised one may come as Tab with Shift.
    for (const Key& key : {Key{"Backtab", Qt::Key_Backtab}, Key{"Tab with Shift", Qt::Key_Tab}}) {
        SCOPED_TRACE(key.name);
        editor.setFocus(Qt::OtherFocusReason);
        press(key.key, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), before);
        // An unchanged prompt shows that the key moved the focus without also typing a tab.
        EXPECT_EQ(state->prompt(), kPrompt);
    }

    editor.setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &editor);
    EXPECT_EQ(state->prompt(), kPrompt + u"\t"_s) << "Tab types a tab in a multi-line editor";
}

TEST_F(RunScreenViewTest, TheProviderMenuChoosesAnAgentForThisPromptOnly)
{
    install({kClaude, kCodex, kGemini});
    // A single run of 2,345 ms is its own median, which the menu rounds to "median 2.3s". Codex
    // has no record and so shows "no runs yet".
    verdicts->recordRun(ProviderRunRecord{Uuid::generate(), kGemini, TaskKind::Debugging, 2345, true,
                                          QStringLiteral("run"), clock.now()});
    open();
    show();
    ProviderPickerButton* picker = view->providerPicker();
    EXPECT_EQ(picker->name(), nameOf(kClaude));
    EXPECT_EQ(view->providerMenu(), nullptr);

    picker->click();
    settle();
    EXPECT_TRUE(state->run().providerMenuOpen());
    ProviderMenu* menu = view->providerMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_GE(menu->width(), ProviderMenu::kWidth);
    // A label narrower than its minimum size hint would have its text cut, which a check of the
    // text alone would miss.
    for (const KitText* text : menu->findChildren<KitText*>()) {
        EXPECT_GE(text->width(), text->minimumSizeHint().width()) << "cut: " << text->text().toStdString();
    }
    const QList<ProviderPickerRow*> rows = menu->findChildren<ProviderPickerRow*>();
    ASSERT_EQ(rows.size(), 3);
    QStringList described;
    // Each row becomes one string of id, note, key hint and an "active" mark, so a single
    // comparison covers the order as well as the contents.
    for (const ProviderPickerRow* row : rows) {
        const ProviderPickerEntry& entry = row->entry();
        described << entry.providerID.value_or(QString()) + QLatin1Char(' ') + entry.meta + QLatin1Char(' ')
                         + entry.keyHint + (entry.isSelected ? QStringLiteral(" active") : QString());
    }
    EXPECT_EQ(described, (QStringList{QStringLiteral("claude selected Ctrl+1 active"),
                                      QStringLiteral("codex no runs yet Ctrl+2"),
                                      QStringLiteral("gemini median 2.3s Ctrl+3")}));
    // The menu hangs from the picker's trailing edge.
    const QPoint pickerCorner = picker->mapTo(view, QPoint(picker->width(), 0));
    // QRect::topRight() lies at left + width - 1, one pixel short of the real edge, hence the
    // added 1: a menu at x 100 and 300 wide gives 399, and its edge is 400. The picker's corner
    // uses its full width. The menu's top is 36 pixels below the picker's top.
    EXPECT_EQ(menu->geometry().topRight() + QPoint(1, 0), pickerCorner + QPoint(0, 36));

    // The click closes the menu, and its rows go with it, so nothing after this reads from rows.
    rows[1]->click();
    settle();
    EXPECT_EQ(state->run().selectedProviderID(), kCodex);
    EXPECT_FALSE(state->run().providerMenuOpen());
    EXPECT_EQ(view->providerMenu(), nullptr);
    EXPECT_EQ(picker->name(), nameOf(kCodex));
    auto* note = named<KitText>(QStringLiteral("runDefaultNote"));
    EXPECT_EQ(shownText(QStringLiteral("runDefaultNote")),
              QStringLiteral("For this prompt \u2014 ") + nameOf(kCodex) + QStringLiteral("; resets when the prompt changes"));
    EXPECT_EQ(note->color(), ScrivletWorkspaceTheme::Colors::warning);
    EXPECT_TRUE(toasts.isEmpty()) << "a row click shows no toast";

    // A choice belongs to the prompt it was made for: one typed character drops it, and the picker
    // names Claude again.
    typeAtEnd(QStringLiteral("."));
    EXPECT_EQ(state->run().selectedProviderID(), std::nullopt) << "an edit clears the choice";
    EXPECT_EQ(picker->name(), nameOf(kClaude));
    EXPECT_FALSE(shows(QStringLiteral("runDefaultNote")));

    // Clicking the picker again closes the menu.
    picker->click();
    settle();
    ASSERT_NE(view->providerMenu(), nullptr);
    picker->click();
    settle();
    EXPECT_FALSE(state->run().providerMenuOpen());
    EXPECT_EQ(view->providerMenu(), nullptr);
}

TEST_F(RunScreenViewTest, AnExpiredLoginLeadsToProvidersAndManageProvidersToo)
{
    install({kClaude, kCodex});
    registry->markAuthExpired(kClaude, ExecutableReference{QStringLiteral("/tools/claude"), Date(1'000), 64},
                              QStringLiteral("claude: authentication rejected."));
    open();
    show();
    state->run().setProviderMenuOpen(true);
    settle();
    const QList<ProviderPickerRow*> rows = view->providerMenu()->findChildren<ProviderPickerRow*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->entry().isBroken);
    // Claude is still the agent in effect, so its row is selected and broken at once. The note can
    // show just one of the two, and the expired login wins.
    EXPECT_TRUE(rows[0]->entry().isSelected);
    EXPECT_EQ(rows[0]->entry().meta, QStringLiteral("auth expired")) << "not \"selected\"";
    renderBothLooks(QStringLiteral("run-provider-menu"));

    // A click on a broken row works as a way to the Providers screen: the menu closes, the screen
    // changes, and no choice is stored.
    rows[0]->click();
    settle();
    EXPECT_EQ(state->run().selectedProviderID(), std::nullopt) << "an expired agent is not chosen";
    EXPECT_FALSE(state->run().providerMenuOpen());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Providers);

    // The click before moved the Workspace to Providers, so it is set back to Run to let the
    // second way there be seen.
    state->setScreen(WorkspaceScreen::Run);
    state->run().setProviderMenuOpen(true);
    settle();
    StyledButton* manage = view->providerMenu()->findChild<StyledButton*>(QStringLiteral("providerMenuManage"));
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(manage->title(), QStringLiteral("Manage providers \u2192"));
    manage->click();
    settle();
    EXPECT_FALSE(state->run().providerMenuOpen());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Providers);

    // Without installed agents the menu holds its heading, divider and link only.
    install({});
    state->run().setProviderMenuOpen(true);
    settle();
    EXPECT_TRUE(view->providerMenu()->findChildren<ProviderPickerRow*>().isEmpty());
    EXPECT_NE(view->providerMenu()->findChild<StyledButton*>(QStringLiteral("providerMenuManage")), nullptr);
}

TEST_F(RunScreenViewTest, RunSaysWhyItCannotStartAndFollowsItsRequest)
{
    open();
    show();
    StyledButton* run = named<StyledButton>(QStringLiteral("runButton"));
    // No agents have been installed in the fixture at this point. That the button is off here
    // means "not checked", which the notice below puts into words, and not "none found".
    EXPECT_FALSE(run->isEnabled()) << "availability not known yet";
    EXPECT_EQ(shownText(QStringLiteral("runProviderCheckNotice")),
              QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs."));
    EXPECT_EQ(shownText(QStringLiteral("runShortcutHint")),
              QStringLiteral("Ctrl+\u21A9 Run \u00B7 Ctrl+Shift+\u21A9 Run All in Compare"));

    // Installed after show(), so the same screen has to follow the change: the notice goes and Run
    // becomes available without a new view.
    install({kClaude});
    settle();
    EXPECT_FALSE(shows(QStringLiteral("runProviderCheckNotice")));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_FALSE(shows(QStringLiteral("runOutputCard"))) << "no Run yet";

    // From here the button reflects the request. It stays off, titled "Running…", until complete()
    // delivers the answer, which keeps a second click from starting another Run.
    run->click();
    settle();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(run->title(), QStringLiteral("Running\u2026"));
    EXPECT_FALSE(run->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("runOutputCard")));

    // A session open waiting for its answer holds Run back too.
    complete(kClaude, QStringLiteral("Answer"));
    settle();
    EXPECT_EQ(run->title(), QStringLiteral("Run"));
    EXPECT_TRUE(run->isEnabled());
    // The session already has a result, so the new text waits for an answer instead of replacing
    // it. Run is held meanwhile, although the agent and the prompt would allow it.
    state->sessionState().openSession(QStringLiteral("Other"), SessionProvenance::typed());
    settle();
    EXPECT_FALSE(run->isEnabled());
}

TEST_F(RunScreenViewTest, TheOutputCardFollowsARunFromItsStartToItsAnswerOrFailure)
{
    install({kClaude, kCodex});
    open();
    show();
    // Claude is installed too and would be the one without a choice, so the name on the card shows
    // that it comes from the Run itself.
    state->run().selectProvider(kCodex);
    named<StyledButton>(QStringLiteral("runButton"))->click();
    settle();
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(shows(QStringLiteral("runOutputCard")));
    EXPECT_EQ(shownText(QStringLiteral("runOutputProvider")), nameOf(kCodex));
    EXPECT_EQ(shownText(QStringLiteral("runOutputDuration")), QString()) << "no duration while running";
    EXPECT_EQ(statusText(), QStringLiteral("Running"));
    EXPECT_EQ(view->findChild<WorkspaceSubmissionProvenanceView*>()->provenance().revisionLine(),
              QStringLiteral("From current revision \u00B7 0"));
    EXPECT_NE(view->findChild<StreamingCaret*>(), nullptr);
    ASSERT_NE(button(QStringLiteral("Cancel Run")), nullptr);
    EXPECT_EQ(button(QStringLiteral("Copy Output")), nullptr);

    // Partial output shows as it arrives; the card follows it.
    started[0].sink(WorkspaceEvents::Partial{started[0].operation.requestID, QStringLiteral("Half an ans")});
    settle();
    EXPECT_EQ(named<SelectableTextBlock>(QStringLiteral("runOutputText"))->text(), QStringLiteral("Half an ans"));
    // The caret stands right after the text, on its last line, not at the card's edge.
    {
        SelectableTextBlock* text = named<SelectableTextBlock>(QStringLiteral("runOutputText"));
        StreamingCaret* caret = view->findChild<StreamingCaret*>();
        ASSERT_NE(caret, nullptr);
        const QRectF end = text->endOfText();
        // The caret is mapped into the text block's coordinates, since it may have another parent,
        // and endOfText() is read as being in them. It has to begin at or after the last character
        // and within 8 pixels of it, with the two centres no more than 2 pixels apart in height.
        const QRect at(caret->mapTo(text, QPoint(0, 0)), caret->size());
        EXPECT_GE(at.left(), end.right()) << "after the last character";
        EXPECT_LE(at.left(), end.right() + 8) << "right after it, not at " << at.left() << " of " << text->width();
        EXPECT_LE(at.right(), text->width());
        EXPECT_NEAR(at.center().y(), end.center().y(), 2);
        test::keepRender(test::renderWidget(*named<QWidget>(QStringLiteral("runOutputCard"))),
                         QStringLiteral("run-output-streaming"));
    }

    // 1,500 ms is shown as "1.5s". The final text takes the place of the partial one, and the
    // caret and Cancel Run go with the running state.
    complete(kCodex, QStringLiteral("The whole answer."), 1'500);
    settle();
    EXPECT_EQ(named<SelectableTextBlock>(QStringLiteral("runOutputText"))->text(), QStringLiteral("The whole answer."));
    EXPECT_EQ(shownText(QStringLiteral("runOutputDuration")), QStringLiteral("1.5s"));
    EXPECT_EQ(statusText(), QStringLiteral("Completed"));
    EXPECT_EQ(view->findChild<StreamingCaret*>(), nullptr);
    EXPECT_EQ(button(QStringLiteral("Cancel Run")), nullptr);
    EXPECT_TRUE(shows(QStringLiteral("runOutputCopied"))) << "a finished Run is copied automatically";
    ASSERT_NE(button(QStringLiteral("Copy Output")), nullptr);
    ASSERT_NE(button(QStringLiteral("Would another CLI do better? \u2192")), nullptr);
    StyledButton* again = button(QStringLiteral("Run Current Revision Again"));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isEnabled());
    renderBothLooks(QStringLiteral("run-output-done"));

    // Once the revision moved on, typing does not lay the card out again.
    typeAtEnd(QStringLiteral("x"));
    // Taken after the first edit, because that edit may change the card: the answer then no longer
    // belongs to the current revision. A QPointer turns null if the second edit destroys the card,
    // so a new card at a reused address cannot pass for the old one.
    const QPointer<QWidget> card = named<QWidget>(QStringLiteral("runOutputCard"));
    typeAtEnd(QStringLiteral("y"));
    EXPECT_EQ(named<QWidget>(QStringLiteral("runOutputCard")), card.data());

    // Looked up again, because the pointer found earlier may belong to a card that has been
    // replaced since.
    button(QStringLiteral("Run Current Revision Again"))->click();
    settle();
    ASSERT_EQ(started.size(), 2u);
    // Fails without any partial output. The ASSERT on the empty output below secures that case,
    // since with some text the answer block would rightly be shown.
    started[1].sink(WorkspaceEvents::Failed{started[1].operation.requestID, WorkspaceFailure::authentication()});
    settle();
    ASSERT_EQ(state->run().runPhase().kind, RunPhase::Kind::Failed);
    EXPECT_TRUE(shows(QStringLiteral("runOutputFailure")));
    EXPECT_EQ(named<SelectableTextBlock>(QStringLiteral("runOutputFailureMessage"))->text(), state->run().runPhase().message);
    EXPECT_EQ(statusText(), QStringLiteral("Failed \u00B7 incomplete output"));
    ASSERT_TRUE(state->requests().visibleResults(SessionAction::Run).last().output.isEmpty());
    EXPECT_FALSE(shows(QStringLiteral("runOutputText"))) << "no empty line for the answer that never came";
    // Reconnect belongs to a failed login. The test of a Run refused for another reason checks
    // that the button is missing there.
    EXPECT_NE(button(QStringLiteral("Reconnect")), nullptr) << state->run().runPhase().message.toStdString();
    renderBothLooks(QStringLiteral("run-output-failed"));
    button(QStringLiteral("Reconnect"))->click();
    settle();
    EXPECT_EQ(state->screen(), WorkspaceScreen::Providers);
}

TEST_F(RunScreenViewTest, ARunFinishingUnderTheAnswersContextMenuTakesTheMenuWithItsCard)
{
    install({kClaude, kCodex});
    open();
    show();
    state->run().selectProvider(kCodex);
    named<StyledButton>(QStringLiteral("runButton"))->click();
    settle();
    ASSERT_EQ(started.size(), 1u);
    started[0].sink(WorkspaceEvents::Partial{started[0].operation.requestID, QStringLiteral("Half an ans")});
    settle();
    // Held as QPointers, because the point of the test is to see these objects destroyed. Plain
    // pointers would dangle without any sign of it.
    const QPointer<QWidget> card = named<QWidget>(QStringLiteral("runOutputCard"));
    const QPointer<SelectableTextBlock> text = named<SelectableTextBlock>(QStringLiteral("runOutputText"));
    ASSERT_TRUE(card && text);

    // The user right-clicks the answer as the Run finishes: the card with the
    // menu's text is replaced while the menu is open.
    QPointer<QMenu> menu;
    QList<QPointer<QAction>> items;
    // The callback runs while the menu is up. Completing the Run inside it makes the screen drop
    // the card, and with it the text that owns the open menu.
    test::whileContextMenuOpen(*text, [&](QMenu* open) {
        menu = open;
        ASSERT_NE(open, nullptr);
        for (QAction* action : open->actions()) {
            items << action;
        }
        // complete() and settle() both run in here, so the card is replaced before the menu has
        // closed and not afterwards.
        complete(kCodex, QStringLiteral("The whole answer."), 1'500);
        settle();
    });
    // Settled once more outside the callback, so that deletions still waiting from inside it are
    // carried out before the pointers are read.
    settle();
    EXPECT_TRUE(card.isNull());
    EXPECT_TRUE(text.isNull());
    EXPECT_TRUE(menu.isNull()) << "the menu went with the text it belonged to";
    for (const QPointer<QAction>& item : items) {
        EXPECT_TRUE(item.isNull());
    }
    EXPECT_EQ(named<SelectableTextBlock>(QStringLiteral("runOutputText"))->text(), QStringLiteral("The whole answer."));
    EXPECT_EQ(statusText(), QStringLiteral("Completed"));

    // The new card's menu works as ever.
    SelectableTextBlock* shown = named<SelectableTextBlock>(QStringLiteral("runOutputText"));
    test::whileContextMenuOpen(*shown, [&](QMenu* open) {
        ASSERT_NE(open, nullptr);
        // Copy comes first and is off without a selection. The second entry selects the whole
        // answer, which the check after the menu confirms.
        ASSERT_EQ(open->actions().size(), 2);
        EXPECT_FALSE(open->actions().at(0)->isEnabled()) << "nothing selected to copy";
        open->actions().at(1)->trigger();
    });
    EXPECT_EQ(shown->selectedText(), QStringLiteral("The whole answer."));
}

TEST_F(RunScreenViewTest, ARunRefusedBeforeItWasSubmittedShowsItsFailureAndNoMissingAttribution)
{
    install({kClaude});
    open();
    show();
    // Chosen for this prompt but not installed: the Run fails before it starts.
    state->run().selectProvider(kCodex);
    named<StyledButton>(QStringLiteral("runButton"))->click();
    settle();
    // The request driver was not reached, so there is no submitted snapshot. The card has to show
    // a failure that exists just in the Run's phase.
    ASSERT_TRUE(started.empty());
    EXPECT_TRUE(shows(QStringLiteral("runOutputFailure")));
    EXPECT_EQ(button(QStringLiteral("Reconnect")), nullptr);
    EXPECT_FALSE(shows(QStringLiteral("runOutputMissing"))) << "nothing was submitted, so nothing is missing";
    renderBothLooks(QStringLiteral("run-refused"));

    // A Run that was submitted and whose result the session has since lost.
    WorkspaceStateTesting::pointScreens(*state, Uuid::generate(), std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt);
    show();
    // The id set above was freshly generated, so no kept result can match it. The card says that
    // the result is missing instead of showing an empty answer.
    EXPECT_EQ(shownText(QStringLiteral("runOutputMissing")),
              QStringLiteral("Result attribution unavailable \u2014 the submitted snapshot is missing or was pruned."));
    renderBothLooks(QStringLiteral("run-result-missing"));
}

TEST_F(RunScreenViewTest, ThePreviewToggleShowsTheRevisionAgainstItsOriginal)
{
    install({kClaude});
    open(QStringLiteral("a\nb"));
    show();
    StyledButton* toggle = named<StyledButton>(QStringLiteral("runPreviewToggle"));
    EXPECT_EQ(toggle->title(), QStringLiteral("Preview Changes"));
    EXPECT_EQ(view->revisionPreview(), nullptr);
    toggle->click();
    settle();
    EXPECT_EQ(toggle->title(), QStringLiteral("Hide Preview"));
    ASSERT_NE(view->revisionPreview(), nullptr);
    // Until a Run is submitted, the session has no original text to compare with, so the preview
    // opens with a note in place of two columns of differences.
    EXPECT_TRUE(view->revisionPreview()->showsNoOriginalNote()) << "no submission has fixed an original yet";

    // A Run fixes the original; an edit then shows against it.
    state->run().startRun();
    complete(kClaude, QStringLiteral("Done"));
    // The edit below is compared with the text as it was submitted. Without a fixed original, the
    // checks after it would be looking at the note.
    ASSERT_TRUE(state->session()->originalText);
    state->sessionState().setEditableText(QStringLiteral("a\nc"));
    settle();
    RunRevisionPreview* preview = view->revisionPreview();
    EXPECT_FALSE(preview->showsNoOriginalNote());
    EXPECT_FALSE(preview->showsFallbackCaption());
    EXPECT_EQ(preview->before()->textView()->document()->toPlainText(), QStringLiteral("a\nb"));
    EXPECT_EQ(preview->after()->textView()->document()->toPlainText(), QStringLiteral("a\nc"));
    EXPECT_EQ(preview->before()->changed(), QList<qsizetype>{1});
    EXPECT_EQ(preview->after()->changed(), QList<qsizetype>{1});
    EXPECT_EQ(preview->after()->textView()->accessibleDescription(), QStringLiteral("Added lines: 2."));
    // changed() is what the comparison found, and tintedRows() is what the document carries. Both
    // are checked after every edit, because rows are updated in place and a tint could stay
    // behind.
    EXPECT_EQ(tintedRows(*preview->before()), QList<qsizetype>{1});
    EXPECT_EQ(tintedRows(*preview->after()), QList<qsizetype>{1});

    // An edit replaces only the rows that changed.
    WorkspaceEditorSession& editor = state->sessionState().revisionEditor();
    // An insertion at the end through the shared session, as typing would do, so the preview gets
    // a small edit rather than a whole new text.
    editor.select({editor.text().size(), 0});
    ASSERT_TRUE(editor.insertText(QStringLiteral("\n\u2028d")));
    settle();
    EXPECT_EQ(state->prompt(), QStringLiteral("a\nc\n\u2028d"));
    EXPECT_EQ(preview->after()->lines(),
              (QStringList{QStringLiteral("a\n"), QStringLiteral("c\n"), QStringLiteral("\u2028"), QStringLiteral("d")}));
    EXPECT_EQ(preview->after()->textView()->document()->blockCount(), 4);
    EXPECT_EQ(preview->after()->changed(), (QList<qsizetype>{1, 2, 3}));
    EXPECT_EQ(tintedRows(*preview->after()), (QList<qsizetype>{1, 2, 3})) << "rows added after a tinted row";
    renderBothLooks(QStringLiteral("run-preview"));

    // A row replaced in place by one that matches the original loses its tint.
    state->sessionState().setEditableText(QStringLiteral("a\nc\nb"));
    settle();
    // Against "a\nb", the rows "a" and "b" both match, so "c" at row 1 is added and nothing is
    // removed. Row 2 was tinted before and now holds "b", so its tint has to go.
    EXPECT_EQ(preview->after()->changed(), QList<qsizetype>{1});
    EXPECT_EQ(tintedRows(*preview->after()), QList<qsizetype>{1});
    EXPECT_TRUE(tintedRows(*preview->before()).isEmpty());
    // A row put in above: the tinted row moves down with its text.
    state->sessionState().setEditableText(QStringLiteral("z\na\nc\nb"));
    settle();
    // The rows are now z, a, c, b. "z" is new at row 0, and "c" has moved from row 1 to row 2,
    // while "a" and "b" still match.
    EXPECT_EQ(preview->after()->changed(), (QList<qsizetype>{0, 2}));
    EXPECT_EQ(tintedRows(*preview->after()), (QList<qsizetype>{0, 2}));

    state->sessionState().setEditableText(QStringLiteral("a\nb"));
    settle();
    EXPECT_EQ(preview->before()->textView()->accessibleDescription(), QStringLiteral("No removed lines."));
    EXPECT_EQ(preview->after()->textView()->accessibleDescription(), QStringLiteral("No added lines."));
    EXPECT_EQ(preview->after()->textView()->document()->toPlainText(), QStringLiteral("a\nb"));
    // With the revision equal to the original again, no tint may remain from the earlier edits in
    // either column.
    EXPECT_TRUE(tintedRows(*preview->after()).isEmpty());
    EXPECT_TRUE(tintedRows(*preview->before()).isEmpty());

    toggle->click();
    settle();
    EXPECT_EQ(view->revisionPreview(), nullptr);
    EXPECT_EQ(toggle->title(), QStringLiteral("Preview Changes"));
}

// A changed row that wraps is tinted on each of its screen lines, not only
// on the first; an unchanged row is not tinted.
TEST_F(RunScreenViewTest, AChangedRowThatWrapsIsTintedOnEveryScreenLine)
{
    // Uses the column by itself, without a Workspace, so that the host's width alone decides how
    // the rows wrap.
    QWidget host;
    ScrivletTheme::applyToWindow(host, Appearance::Light);
    auto* layout = new QVBoxLayout(&host);
    auto* column = new RevisionPreviewColumn(QStringLiteral("After"), QStringLiteral("Added"),
                                             ScrivletWorkspaceTheme::Colors::signal);
    layout->addWidget(column);
    const QStringList lines = {QStringLiteral("kept\n"),
                               QStringLiteral("a changed row long enough to wrap over several screen lines here\n"),
                               QStringLiteral("kept too")};
    // Marks row 1 as changed and also passes the whole text, which has to be the lines joined as
    // they are, each with its own line end.
    column->show(lines, {1}, lines.join(QString()));
    host.resize(220, 260);
    host.show();
    test::drainPostedEvents();
    QPlainTextEdit* view = column->textView();
    // Its focus ring would cross the corner where the last line is read.
    view->clearFocus();
    const QTextBlock changed = view->document()->findBlockByNumber(1);
    const int narrowLines = changed.layout()->lineCount();
    // The tint can be lost from the second screen line on, so a row that did not wrap would let
    // the checks below pass without testing anything.
    ASSERT_GE(narrowLines, 3) << "the row wraps";
    const QImage image = test::renderWidget(host);
    // Beside the text, at the right end of each screen line.
    const auto colourAt = [&](const QTextBlock& block, int line) {
        // The cursor is put at the first character of the screen line to learn its height. The
        // colour is read 3 pixels from the viewport's right edge, where the wrapped text should
        // not reach, and the point is mapped to the host, because the image shows the host.
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + block.layout()->lineAt(line).textStart());
        const QPoint point = view->viewport()->mapTo(&host, QPoint(view->viewport()->width() - 3,
                                                                   view->cursorRect(cursor).center().y()));
        return image.pixelColor(point);
    };
    const QColor plain = colourAt(view->document()->findBlockByNumber(0), 0);
    const QColor tinted = colourAt(changed, 0);
    // Sets the two colours apart first. If the tint were not drawn at all, comparing the lines
    // with each other would prove nothing.
    EXPECT_NE(tinted, plain);
    for (int line = 1; line < changed.layout()->lineCount(); ++line) {
        EXPECT_EQ(colourAt(changed, line), tinted) << "screen line " << line;
    }
    EXPECT_EQ(colourAt(view->document()->findBlockByNumber(2), 0), plain);
    test::keepRender(image, QStringLiteral("run-preview-wrapped-tint"));
    // As tall as the lines its rows wrap into, once they are laid out.
    test::drainPostedEvents();
    // A scroll range of zero means that the column has grown to fit every wrapped line, not just
    // one line per row.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);

    // Wider, the row wraps anew, and each of its lines is tinted again.
    host.resize(360, 260);
    test::drainPostedEvents();
    const QImage wider = test::renderWidget(host);
    const QTextBlock rewrapped = view->document()->findBlockByNumber(1);
    const int lineCount = rewrapped.layout()->lineCount();
    // The number of lines has to change with the width, or the loop below would look at the same
    // layout a second time.
    EXPECT_NE(lineCount, narrowLines);
    for (int line = 0; line < lineCount; ++line) {
        const QTextLine screenLine = rewrapped.layout()->lineAt(line);
        ASSERT_TRUE(screenLine.isValid());
        QTextCursor cursor(rewrapped);
        cursor.setPosition(rewrapped.position() + screenLine.textStart());
        const QPoint point = view->viewport()->mapTo(&host, QPoint(view->viewport()->width() - 3,
                                                                   view->cursorRect(cursor).center().y()));
        EXPECT_EQ(wider.pixelColor(point), tinted) << "wider, screen line " << line << " of " << lineCount;
    }
}

TEST_F(RunScreenViewTest, APreviewOverItsLineBudgetShowsBothTextsPlain)
{
    install({kClaude});
    QString original;
    for (int line = 0; line < 1'200; ++line) {
        original += QStringLiteral("line %1\n").arg(line);
    }
    open(original);
    show();
    state->run().startRun();
    complete(kClaude, QStringLiteral("Done"));
    QString revision;
    // No row of "row n" equals a row of "line n", so a real comparison would mark every one of
    // them. Empty lists of changes below thus show that the rows were left uncompared.
    for (int line = 0; line < 801; ++line) {
        revision += QStringLiteral("row %1\n").arg(line);
    }
    state->sessionState().setEditableText(revision);
    view->setShowsPreview(true);
    settle();
    RunRevisionPreview* preview = view->revisionPreview();
    EXPECT_TRUE(preview->showsFallbackCaption());
    EXPECT_TRUE(preview->before()->changed().isEmpty());
    EXPECT_TRUE(preview->after()->changed().isEmpty());
    // 801 rows that each end in a line feed give 802 blocks, the last one empty. The whole
    // revision is shown, not cut to the budget.
    EXPECT_EQ(preview->after()->textView()->document()->blockCount(), 802);
    EXPECT_EQ(preview->after()->textView()->accessibleDescription(), QStringLiteral("No added lines."));
}

// The wheel turned over the closed Improve pickers of a scrolled Run screen
// scrolls the screen: the saved agent and the instruction stay as they were,
// Improve stays off and settings.json is not written.
TEST_F(RunScreenViewTest, TheWheelOverTheImprovePickersScrollsTheScreenAndChoosesNothing)
{
    install({kClaude});
    ImprovementTargetPreference codex;
    codex.id = Uuid::generate();
    codex.name = QStringLiteral("Codex");
    codex.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    codex.execution.cli = QStringLiteral("codex");
    codex.execution.model = QStringLiteral("gpt-5");
    codex.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    const auto instruction = [this](const QString& name) {
        return ImprovementInstruction{Uuid::generate(), name, QStringLiteral("Rewrite it."), clock.now(), clock.now()};
    };
    preferences([&](AppSettings& value) {
        value.improvementTargets = QList<ImprovementTargetPreference>{codex};
        value.selectedImprovementTargetID = codex.id;
        value.instructions = {instruction(QStringLiteral("Tighten")), instruction(QStringLiteral("Expand"))};
    });
    open();
    show();
    // Made low enough for the page to be taller than the window, since a screen without a scroll
    // range could not show that the wheel moved it.
    window->resize(960, 420);
    settle();
    // Writes out what the preparation changed, so that the bytes read next are a steady baseline
    // and not a file about to be saved.
    ASSERT_EQ(settings->flush(), std::nullopt);
    // Gives an empty array when the file cannot be opened. The check below on the first reading
    // keeps two failed readings from counting as an unchanged file.
    const auto savedSettings = [this] {
        QFile file(home.filePath(QStringLiteral("settings.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray saved = savedSettings();
    ASSERT_FALSE(saved.isEmpty());

    // A QScrollArea puts its widget inside a viewport, so the area itself is two parents up.
    auto* page = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
    ASSERT_NE(page, nullptr);
    RunImproveControls* controls = view->improveControls();
    const QString agentShown = controls->agentPicker()->currentText();
    ASSERT_EQ(agentShown, QStringLiteral("Codex \u00B7 gpt-5"));
    ASSERT_EQ(controls->instructionPicker()->currentText(), QStringLiteral("Choose instruction"));
    for (QComboBox* picker : {controls->agentPicker()->popUp(), controls->instructionPicker()}) {
        SCOPED_TRACE(picker->accessibleName().toStdString());
        // The margin of 160 pixels keeps the picker away from the edge of the visible part, so
        // that it is still under the wheel after a few turns.
        page->ensureWidgetVisible(picker, 0, 160);
        settle();
        int scrolled = 0;
        // Turns both ways, because at one end of the range a turn in that direction cannot move
        // the page. Counting the turns that did move it allows for this, and one is enough.
        for (const int notches : {-1, 1, 1, -1, -1}) {
            const int before = page->verticalScrollBar()->value();
            test::turnWheel(*picker, notches);
            settle();
            scrolled += page->verticalScrollBar()->value() != before ? 1 : 0;
        }
        EXPECT_GT(scrolled, 0) << "the screen scrolled";
        // Had the wheel given the picker the focus, the next turn could have changed its choice.
        EXPECT_FALSE(picker->hasFocus());
    }

    EXPECT_EQ(settings->settings().selectedImprovementTargetID, codex.id);
    EXPECT_EQ(controls->agentPicker()->currentText(), agentShown);
    EXPECT_EQ(state->improve().selectedInstructionID(), std::nullopt);
    EXPECT_EQ(controls->instructionPicker()->currentText(), QStringLiteral("Choose instruction"));
    EXPECT_FALSE(controls->improveButton()->isEnabled());
    // Moves the test's scheduler forward, so that a save put off for a moment would come due
    // before the file is read again.
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(settings->flush(), std::nullopt);
    EXPECT_EQ(savedSettings(), saved) << "settings.json is unchanged";
}

TEST_F(RunScreenViewTest, RendersTheComposerInBothLooks)
{
    install({kClaude, kCodex});
    // The opened prompt counts as Debugging. The default is applied because both are set for that
    // task: the agent, and the switch that applies it automatically.
    preferences([](AppSettings& value) {
        value.workspaceTaskDefaults = QMap<QString, QString>{{QStringLiteral("debugging"), kCodex}};
        value.workspaceTaskAutoApply = QMap<QString, bool>{{QStringLiteral("debugging"), true}};
    });
    open();
    show();
    EXPECT_EQ(named<PillBadge>(QStringLiteral("runTaskBadge"))->text(), QStringLiteral("Task: Debugging"));
    EXPECT_EQ(shownText(QStringLiteral("runDefaultNote")), QStringLiteral("default applied \u2014 ") + nameOf(kCodex));
    // A default that was applied is shown in a quiet colour, unlike a choice made for this prompt,
    // which has the warning colour.
    EXPECT_EQ(named<KitText>(QStringLiteral("runDefaultNote"))->color(), ScrivletWorkspaceTheme::Colors::fg3);
    EXPECT_EQ(view->providerPicker()->name(), nameOf(kCodex));

    // Improve sits in the composer under the revision actions, its result
    // between the composer and the output.
    const auto orderIn = [](const QWidget* parent, const QStringList& names) {
        QList<int> indexes;
        for (const QString& name : names) {
            // indexOf() gives -1 for a widget that the parent's layout does not hold, the same
            // value used here for one that was not found.
            const auto* child = parent->findChild<QWidget*>(name);
            indexes << (child != nullptr ? parent->layout()->indexOf(child) : -1);
        }
        return indexes;
    };
    // These two widgets are named here so that the search by name can find them along with the
    // others.
    view->improveControls()->setObjectName(QStringLiteral("improveControls"));
    const QList<int> composer = orderIn(named<QWidget>(QStringLiteral("runComposer")),
                                        {QStringLiteral("runComposerHeader"), QStringLiteral("runPromptEditor"),
                                         QStringLiteral("runRevisionActions"), QStringLiteral("improveControls"),
                                         QStringLiteral("runEditRejection"), QStringLiteral("runComposerFooter"),
                                         QStringLiteral("runProviderCheckNotice")});
    // Sorted indexes whose first is not negative cannot include a -1 further on, so this one check
    // covers both the order and the presence of all seven.
    EXPECT_TRUE(std::is_sorted(composer.begin(), composer.end()) && composer.front() >= 0) << composer.size();
    view->improvementCard()->setObjectName(QStringLiteral("improvementCard"));
    const QList<int> column = orderIn(named<QWidget>(QStringLiteral("runMainColumn")),
                                      {QStringLiteral("runComposerCard"), QStringLiteral("improvementCard"),
                                       QStringLiteral("runOutputArea")});
    // Exact positions and not just an order: nothing else may stand between the composer, the
    // improvement card and the output.
    EXPECT_EQ(column, (QList<int>{0, 1, 2}));
    renderBothLooks(QStringLiteral("run-composer"));
}

// Under a Run's answer and in the revision actions, nothing offers to save
// into a library read from a folder that cannot be written; the answer's
// other actions stay.
TEST_F(RunScreenViewTest, TheRunScreenOffersNoSaveIntoALibraryThatCannotTakeOne)
{
    install({kClaude});
    const QString file = home.filePath(QStringLiteral("recipes.sqlite"));
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "read only");
        // The writable round has to come first: it opens the library's file, and the second round
        // then reads that file into a copy in memory.
        const auto library = std::make_unique<RecipeStore>([file, writable] {
            return writable ? SQLiteDatabase::open(file) : SQLiteDatabase::openCopyInMemory(file);
        });
        recipeStore = library.get();
        open();
        show();
        // The offer in the revision actions can be checked before any Run, while the one under the
        // answer needs a finished Run.
        EXPECT_EQ(shows(QStringLiteral("runSaveAsRecipe")), writable);
        state->run().startRun();
        settle();
        complete(kClaude, QStringLiteral("The whole answer."));
        settle();
        EXPECT_EQ(button(QStringLiteral("Save as Prompt")) != nullptr, writable);
        EXPECT_NE(button(QStringLiteral("Copy Output")), nullptr);
        // Taken down from the outside in: the window refers to the state, and the state uses the
        // library through recipeStore. The library itself goes at the end of the round, after the
        // pointer to it has been cleared.
        window.reset();
        state.reset();
        recipeStore = nullptr;
        EXPECT_EQ(library->flush(), std::nullopt);
        settle();
    }
}

// Over a data folder that cannot be written the Run
// screen's "Agent for Improve" lists the agents saved there and shows the one
// chosen, as Settings does, disabled, and says why in the folder's words.
TEST_F(RunScreenViewTest, AReadOnlyDataFolderListsTheSavedAgentsInTheImprovePicker)
{
    install({kClaude});
    ImprovementTargetPreference codex;
    codex.id = Uuid::generate();
    codex.name = QStringLiteral("Codex");
    codex.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    codex.execution.cli = QStringLiteral("codex");
    codex.execution.model = QStringLiteral("gpt-5");
    codex.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    preferences([&](AppSettings& value) {
        value.improvementTargets = QList<ImprovementTargetPreference>{codex};
        value.selectedImprovementTargetID = codex.id;
    });
    ASSERT_EQ(settings->flush(), std::nullopt);
    // Called at once, this takes the list from a folder that can be written. The same picker over
    // the read-only folder has to match it, whatever entries it holds.
    const QStringList writable = [this] {
        open();
        show();
        return view->improveControls()->agentPicker()->itemTexts();
    }();
    ASSERT_TRUE(writable.contains(QStringLiteral("Codex \u00B7 gpt-5")));

    // The window and the state go before the settings store is replaced, because they still refer
    // to the old one.
    window.reset();
    state.reset();
    SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
    // Only this one operation is replaced, and it reports that access is denied. The others stay
    // live, so the new store reads the settings saved above from the real file.
    files.readOnlyFolder = [](const QString&) { return std::optional(FileError{EACCES, QStringLiteral("access")}); };
    settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")), std::move(files),
                                               std::chrono::milliseconds(500), &scheduler);
    // Makes sure that the store took the report over. The help text below is compared through this
    // value, which has to be there to be read.
    ASSERT_TRUE(settings->readOnlyFolder());
    open();
    show();
    AgentPicker* picker = view->improveControls()->agentPicker();
    EXPECT_EQ(picker->itemTexts(), writable) << "the same agents as in a folder that can be written";
    EXPECT_EQ(picker->currentText(), QStringLiteral("Codex \u00B7 gpt-5"));
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->helpText(), settings->readOnlyFolder()->refusal(QStringLiteral("Improve")));
    renderBothLooks(QStringLiteral("run-read-only-folder-agent-picker"));
}

// Every field the Run screen, its Improve controls and its Improve card show,
// changed on its own where an operation allows.
TEST_F(RunScreenViewTest, FollowsEachFieldItShows)
{
    using namespace WorkspaceEvents;
    // Searches from the newest request back, because a Run may have been started as well and its
    // events would not fit an Improve.
    const auto liveImprove = [this] {
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            if (it->operation.isImprovement()) {
                return *it;
            }
        }
        ADD_FAILURE() << "no Improve started";
        return started.back();
    };
    const auto improve = [this] { state->improve().startImprove(); };
    // Starts an Improve and answers it at once, so that a change which needs a finished
    // improvement can use this as its preparation.
    const auto improved = [&] {
        improve();
        const Started request = liveImprove();
        const ImprovementResult better{QStringLiteral("Better"), std::nullopt, false};
        request.sink(Improved{request.operation.requestID, better, 700});
    };
    const auto ran = [this] {
        state->run().startRun();
        complete(kClaude, QStringLiteral("Answer"));
    };
    // The note about defaults needs an agent and automatic use together. Each of these two
    // therefore prepares the ground for the other's entry, so that just one field changes in the
    // step under test.
    const auto codexForDebugging = [this] { state->taskDefaults().setDefault(TaskKind::Debugging, kCodex); };
    const auto autoApply = [this] { state->taskDefaults().toggleAutoApply(TaskKind::Debugging); };
    // A run elsewhere (the palette's) leaves its cleanup unconfirmed.
    bool latched = false;
    // Holds the callback that the driver is given for cleanup changes, so that the test can call
    // it when it wants the screen to be told.
    std::function<void()> turned;
    // Each entry names the fields it covers, then gives a preparation, which may be empty, and
    // then the change itself. Several names stand together where a single operation changes them
    // all, such as a Run's phase, its token and its result id.
    const QList<test::FieldChange> changes{
        {{QStringLiteral("WorkspaceState::Session")}, {},
         [this] { state->sessionState().setEditableText(QStringLiteral(" ")); }},
        {{QStringLiteral("WorkspaceState::SessionInputIssue")}, {},
         [this] { state->sessionState().setEditableText(QString(262'145, QLatin1Char('a'))); }},
        {{QStringLiteral("WorkspaceState::IsTerminating")}, {},
         [this] { WorkspaceStateTesting::setTerminating(*state, true); }},
        {{QStringLiteral("WorkspaceRequestEngine::PendingRevisionReplacement")}, {},
         [this] {
             WorkspaceStateTesting::askRevisionReplacement(*state, PendingRevisionReplacement::Action::workshopRun());
         }},
        // A text waiting to replace the session holds Run, Improve and Apply.
        {{QStringLiteral("SessionState::PendingSessionOpen")},
         [&] {
             // With both an answer and an improvement present, Run, Improve and Apply are all on
             // the screen to be held back.
             ran();
             improved();
         },
         [this] { state->sessionState().openSession(QStringLiteral("Other"), SessionProvenance::typed()); }},
        {{QStringLiteral("RunState::ActiveProviderID")}, {}, [this] { state->run().makeActive(kCodex); }},
        {{QStringLiteral("RunState::SelectedProviderID")}, {}, [this] { state->run().selectProvider(kCodex); }},
        {{QStringLiteral("RunState::ProviderMenuOpen")}, {}, [this] { state->run().setProviderMenuOpen(true); }},
        {{QStringLiteral("RunState::RunPhase"), QStringLiteral("RunState::RunToken"),
          QStringLiteral("RunState::RunResultID")},
         {},
         [this] { state->run().startRun(); }},
        // The automatic copy failed; a copy by hand is marked.
        {{QStringLiteral("RunState::RunCopied")},
         [&] {
             // The pasteboard refuses the automatic copy and accepts writes again afterwards.
             // Otherwise the Run would already be marked as copied, and the copy by hand would
             // change nothing.
             pasteboard->acceptsWrites = false;
             ran();
             pasteboard->acceptsWrites = true;
         },
         [this] { state->run().copyRunOutput(); }},
        {{QStringLiteral("TaskDefaultsState::TaskDefaults")}, autoApply, codexForDebugging},
        {{QStringLiteral("TaskDefaultsState::TaskAutoApply")}, codexForDebugging, autoApply},
        {{QStringLiteral("RecipeSheetsState::RecipeEditor")}, {},
         [this] { state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current); }},
        {{QStringLiteral("ImproveState::ImprovementPhase"), QStringLiteral("ImproveState::ImproveRequestID"),
          QStringLiteral("ImproveState::LiveImproveRequestID")},
         {}, improve},
        // A runtime-backed Improve is cancelling until its cancelled event comes.
        {{QStringLiteral("WorkspaceRequestEngine::CancellingImprovements")}, improve,
         [this] { state->improve().cancelImprove(); }},
        {{QStringLiteral("ImproveState::ImprovementFailureRequestID"),
          QStringLiteral("ImproveState::ImprovementRecovery")},
         improve,
         [&] {
             // The failure goes to the request started in the preparation, and carries a recovery,
             // so the request id and the recovery change together.
             const Started request = liveImprove();
             const ImprovementRecovery signIn{ImprovementRecovery::Reason::AuthenticationRequired, kCodex,
                                              QStringLiteral("Codex needs you to sign in again."),
                                              ImprovementRecovery::Action::NativeAuthentication};
             request.sink(ImprovementFailed{request.operation.requestID, WorkspaceFailure::improvementRecovery(signIn),
                                            std::nullopt});
         }},
        {{QStringLiteral("ImproveState::AppliedImprovementIDs")}, improved,
         [&] { state->requests().applyImprovement(liveImprove().operation.requestID); }},
        {{QStringLiteral("ImproveState::ImprovementCleanupUnconfirmed")}, {},
         [&] {
             // The flag is set before the callback runs, because the driver is asked for it when
             // the screen is told of the change.
             latched = true;
             turned();
         }},
    };
    ImprovementTargetPreference codex;
    codex.id = Uuid::generate();
    codex.name = QStringLiteral("Codex");
    codex.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    codex.execution.cli = kCodex;
    codex.execution.model = QStringLiteral("gpt-5");
    codex.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    const ImprovementInstruction tighten{Uuid::generate(), QStringLiteral("Tighten"), QStringLiteral("Be brief."),
                                         clock.now(), clock.now()};
    test::expectFollowsEachField(
        [&] {
            // The screen goes before the Workspace it shows; the agents and defaults start afresh.
            window.reset();
            settle();
            preferences([&](AppSettings& value) {
                // Starting from empty settings also removes the task defaults that an earlier
                // change may have saved.
                value = AppSettings();
                value.improvementTargets = QList<ImprovementTargetPreference>{codex};
                value.selectedImprovementTargetID = codex.id;
                value.instructions = {tighten};
            });
            install({kClaude, kCodex});
            latched = false;
            // Put in place before open() builds the Workspace over it. It holds references to
            // latched and turned, which live until the test ends, and it records requests like the
            // fixture's own.
            driver = WorkspaceRequestDriver{
                .start =
                    [this](const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink sink) {
                        started.push_back(Started{operation, std::move(sink)});
                    },
                .cancel = [this](const Uuid& requestID) { cancelled.append(requestID); },
                .improvementCleanupUnconfirmed = [&latched] { return latched; },
                .watchImprovementCleanup = [&turned](QObject&, std::function<void()> call) { turned = std::move(call); },
            };
            open();
            // Improve needs an instruction besides the agent, so without this the entries that
            // start one would have nothing to follow.
            state->improve().selectInstruction(tighten.id);
            RunScreenView& screen = show();
            // The screen, the Improve controls and the improvement card redraw separately, so the
            // redraw of each is handed over along with the view.
            return test::ShownView{
                &screen, {&screen.redraw(), &screen.improveControls()->redraw(), &screen.improvementCard()->redraw()}};
        },
        changes);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
