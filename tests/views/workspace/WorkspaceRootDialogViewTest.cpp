// The Workspace window's confirmation sheet as the root view opens it: its
// fixed width, its title and message shown whole, its buttons in their
// order, and the keys that answer it.
#include "views/workspace/WorkspaceRootDialogView.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/ToastCenter.h"
#include "components/workspace/WorkspaceButtonStyles.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "components/TabWalk.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {

using test::drainPostedEvents;
using Kind = WorkspaceRootDialogKind;

class WorkspaceRootDialogViewTest : public test::WorkspaceScreenTest {
protected:
    ~WorkspaceRootDialogViewTest() override
    {
        root.reset();
        drainPostedEvents();
    }

    WorkspaceRootView& showRoot(WorkspaceState& workspace, Appearance appearance = Appearance::Light)
    {
        root = std::make_unique<WorkspaceRootView>(workspace, &toastCenter, [] { return false; },
                                                   WorkspaceAgentRecovery{});
        ScrivletTheme::applyToWindow(*root, appearance);
        root->resize(1240, 780);
        root->show();
        drainPostedEvents();
        return *root;
    }

    // The Workspace over a damaged session file, which it keeps untouched.
    WorkspaceState& openProtected()
    {
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        folder.put(kSessionPath, "{ damaged by hand");
        return build(true);
    }

    // Hands text to the Workspace over its session: the replacement question.
    void handOver(WorkspaceState& workspace, const QString& text)
    {
        ASSERT_EQ(WorkspaceHandoffCoordinator::shared()
                      .open(QuickPromptHandoff{text, SessionProvenance::typed()}, workspace)
                      .kind,
                  SessionOpenResult::Kind::RequiresReplacement);
        drainPostedEvents();
    }

    // A key on what has the keys in the sheet.
    void press(Qt::Key key)
    {
        ASSERT_NE(root->dialog(), nullptr);
        ASSERT_NE(root->dialog()->focusWidget(), nullptr);
        QTest::keyClick(root->dialog()->focusWidget(), key);
        drainPostedEvents();
    }

    ToastCenter toastCenter{scheduler};
    std::unique_ptr<WorkspaceRootView> root;
};

// The sheet as drawn: 460 points wide, 24 points around its stack and 16
// between its parts; each text whole at that width (not cut short, no line
// clipped); the buttons at the trailing end, Cancel before the action; and
// as high as what it holds.
void expectLaidOut(const WorkspaceRootDialogView& dialog)
{
    constexpr int kInner = WorkspaceRootDialogView::kWidth - 2 * WorkspaceRootDialogView::kPadding;
    EXPECT_EQ(dialog.width(), 460);
    const KitText* title = dialog.titleText();
    const KitText* message = dialog.messageText();
    EXPECT_EQ(title->geometry().topLeft(), QPoint(24, 24));
    for (const KitText* text : {title, message}) {
        SCOPED_TRACE(text->text().toStdString());
        EXPECT_EQ(text->width(), kInner);
        EXPECT_EQ(text->shownText(), text->text()) << "nothing is cut short";
        EXPECT_GE(text->height(), text->heightForWidth(kInner)) << "every line is shown";
    }
    EXPECT_EQ(message->y(), title->geometry().bottom() + 1 + 16);
    const QRect cancel = dialog.cancelButton()->geometry();
    const QRect action = dialog.actionButton()->geometry();
    EXPECT_EQ(dialog.cancelButton()->title(), QStringLiteral("Cancel"));
    EXPECT_EQ(cancel.top(), message->geometry().bottom() + 1 + 16);
    EXPECT_LT(cancel.right(), action.left()) << "Cancel, then the action";
    EXPECT_EQ(action.right() + 1, 460 - 24) << "at the trailing end";
    EXPECT_EQ(dialog.height(), std::max(cancel.bottom(), action.bottom()) + 1 + 24);
}

// `pressed`, which Return presses, is drawn filled as the default button; `other` raised.
void expectDrawnAsTheDefault(const StyledButton& pressed, const StyledButton& other)
{
    const Appearance appearance = ScrivletTheme::appearanceOf(pressed);
    EXPECT_EQ(pressed.currentLook(), NeonButtonStyle().look(pressed.buttonState(), appearance, pressed.palette()))
        << pressed.title().toStdString();
    EXPECT_EQ(other.currentLook(), SurfaceButtonStyle().look(other.buttonState(), appearance, other.palette()))
        << other.title().toStdString();
}

} // namespace

TEST_F(WorkspaceRootDialogViewTest, EveryQuestionShowsItsWholeTitleAndMessageAtItsFixedWidth)
{
    struct Case {
        const char* name;
        std::function<void(WorkspaceState&)> ask;
        bool protectedFile;
        Kind kind;
        QString title;
        QString action;
    };
    const auto click = [this](StyledButton* (WorkspaceStorageBar::*button)() const) {
        (root->storageBar()->*button)()->click();
        drainPostedEvents();
    };
    const std::vector<Case> cases = {
        {"replacement", [this](WorkspaceState& workspace) { handOver(workspace, QStringLiteral("Incoming")); }, false,
         Kind::Replacement, QStringLiteral("Replace current workspace?"), QStringLiteral("Replace")},
        {"clear", [&](WorkspaceState&) { click(&WorkspaceStorageBar::clearButton); }, false, Kind::Clear,
         QStringLiteral("Clear workspace and recovery copy?"), QStringLiteral("Clear Session")},
        {"retry", [&](WorkspaceState&) { click(&WorkspaceStorageBar::retryButton); }, true, Kind::Retry,
         QStringLiteral("Discard unsaved workspace edits and reload?"), QStringLiteral("Discard Edits and Retry")},
        {"reset", [&](WorkspaceState&) { click(&WorkspaceStorageBar::resetButton); }, true, Kind::Reset,
         QStringLiteral("Reset protected workspace?"), QStringLiteral("Create Copy and Reset")},
    };
    // Each answered by a key on what has the keys when it comes up.
    const struct {
        const char* name;
        Appearance appearance;
        Qt::Key key;
    } rounds[] = {{"Return", Appearance::Light, Qt::Key_Return},
                  {"Space", Appearance::Dark, Qt::Key_Space},
                  {"Escape", Appearance::Light, Qt::Key_Escape}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.reset();
        drainPostedEvents();
        WorkspaceState& workspace = c.protectedFile ? openProtected() : open();
        for (const auto& round : rounds) {
            const Appearance appearance = round.appearance;
            SCOPED_TRACE(round.name);
            showRoot(workspace, appearance);
            c.ask(workspace);
            WorkspaceRootDialogView* dialog = root->dialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(root->dialogKind(), c.kind);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
            EXPECT_EQ(dialog->title(), c.title);
            EXPECT_EQ(dialog->actionButton()->title(), c.action);
            expectLaidOut(*dialog);
            // Cancel has the keys, shows it and is drawn as the default button, the one Return presses.
            EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
            QApplication::setActiveWindow(dialog);
            drainPostedEvents();
            test::expectFocusRingShown(*dialog, *dialog->cancelButton());
            expectDrawnAsTheDefault(*dialog->cancelButton(), *dialog->actionButton());
            test::keepRender(test::renderWidget(*dialog, dialog->size()),
                             QStringLiteral("workspace-root-dialog-%1-%2")
                                 .arg(QLatin1String(c.name),
                                      appearance == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // Return, Space and Escape are Cancel there: nothing happens to the Workspace.
            press(round.key);
            EXPECT_EQ(root->dialog(), nullptr);
            EXPECT_EQ(workspace.sessionState().pendingSessionOpen(), std::nullopt);
            EXPECT_EQ(root->recoveryFeedback(), std::nullopt);
        }
        if (!c.protectedFile) {
            EXPECT_EQ(workspace.prompt(), kPrompt);
        }
    }
}

// The question is a window of its own: when the Workspace's look changes
// while it is asked, it takes the new look, either way.
TEST_F(WorkspaceRootDialogViewTest, AQuestionTakesTheWorkspacesLookAsItChanges)
{
    WorkspaceState& workspace = open();
    for (const auto& [from, to] : {std::pair(Appearance::Light, Appearance::Dark),
                                   std::pair(Appearance::Dark, Appearance::Light)}) {
        showRoot(workspace, from);
        handOver(workspace, QStringLiteral("Incoming"));
        WorkspaceRootDialogView* dialog = root->dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(ScrivletTheme::appearanceOf(*dialog), from);
        ScrivletTheme::applyToWindow(*root, to);
        drainPostedEvents();
        EXPECT_EQ(ScrivletTheme::appearanceOf(*dialog), to);
        press(Qt::Key_Escape);
        root.reset();
        drainPostedEvents();
    }
}

// Return on the action, reached with Tab, confirms; the figures of a
// replacement follow the session while it is asked, and the sheet still
// shows all of them.
TEST_F(WorkspaceRootDialogViewTest, ReturnOnTheActionConfirmsTheReplacementWhoseFiguresFollowTheSession)
{
    WorkspaceState& workspace = open();
    showRoot(workspace);
    handOver(workspace, QStringLiteral("Incoming"));
    WorkspaceRootDialogView* dialog = root->dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->message().contains(QStringLiteral("(%1 bytes, 0 results").arg(kPrompt.toUtf8().size())));

    ASSERT_EQ(workspace.sessionState().setEditableText(QString(12'345, QLatin1Char('x'))), std::nullopt);
    drainPostedEvents();
    ASSERT_EQ(root->dialog(), dialog);
    EXPECT_TRUE(dialog->message().contains(QStringLiteral("(12345 bytes, 0 results"))) << dialog->message().toStdString();
    expectLaidOut(*dialog);

    // The confirmation is asked again against the changed session; Return confirms that one.
    QApplication::setActiveWindow(dialog);
    drainPostedEvents();
    press(Qt::Key_Tab);
    ASSERT_EQ(dialog->focusWidget(), dialog->actionButton());
    expectDrawnAsTheDefault(*dialog->actionButton(), *dialog->cancelButton());
    press(Qt::Key_Return);
    ASSERT_NE(root->dialog(), nullptr) << "renewed";
    EXPECT_EQ(workspace.prompt().size(), 12'345);
    EXPECT_EQ(root->dialog()->focusWidget(), root->dialog()->cancelButton()) << "asked again, on Cancel";
    QApplication::setActiveWindow(root->dialog());
    drainPostedEvents();
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_EQ(root->dialog(), nullptr);
    EXPECT_EQ(workspace.prompt(), QStringLiteral("Incoming"));
}

} // namespace scrivlet
