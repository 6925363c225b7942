// The target editor's open panels and consent alert are window-modal over the
// sheet and run no loop of their own: the sheet can be taken down while one is
// open (its presentation ended, the Settings window rebuilt), and the dialog
// then goes with it and never answers into a state that is gone.
#include "views/settings/ImprovementTargetEditor.h"

#include "support/EventLoop.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using State = ImprovementTargetEditorState;

ImprovementTargetPreference bundledCodex()
{
    ImprovementTargetPreference target;
    target.id = Uuid::generate();
    target.name = QStringLiteral("Codex agent");
    target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    target.execution.cli = QStringLiteral("codex");
    target.execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    target.execution.executionMode = QStringLiteral("native");
    return target;
}

// The dialog the editor shows, once it shows one.
QWidget* shownDialog(const QWidget& editor)
{
    for (QDialog* dialog : editor.findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Runs `then` on the event loop's next turn: inside a dialog's own loop,
// when the dialog runs one.
void onNextTurn(std::function<void()> then)
{
    QTimer::singleShot(0, qApp, std::move(then));
}

TEST(ImprovementTargetEditorDialogs, ASheetTakenDownUnderItsOpenDialogTakesTheDialogWithIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString project = folder.path() + QStringLiteral("/project");
    ASSERT_TRUE(QDir().mkpath(project));

    const struct {
        const char* name;
        std::function<void(ImprovementTargetEditor&)> press;
        // Answers the first dialog, when the one to take down comes after it.
        std::function<void(QWidget& dialog)> answerFirst;
        const char* takenDown;
    } cases[] = {
        {"the native tool's open panel", [](ImprovementTargetEditor& editor) { editor.nativeBrowseButton()->click(); },
         {}, "QFileDialog"},
        {"the project's open panel", [](ImprovementTargetEditor& editor) { editor.chooseProjectButton()->click(); },
         {}, "QFileDialog"},
        {"the project's consent alert",
         [](ImprovementTargetEditor& editor) { editor.chooseProjectButton()->click(); },
         [&](QWidget& dialog) {
             auto* panel = qobject_cast<QFileDialog*>(&dialog);
             ASSERT_NE(panel, nullptr);
             panel->selectFile(project);
             static_cast<QDialog*>(panel)->accept();  // as its Open button does
         },
         "QMessageBox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int changes = 0;
        State::Operations operations;  // the editor fills in its own dialogs
        operations.homeDirectory = folder.path();
        auto editor = std::make_unique<ImprovementTargetEditor>(
            State::Inputs{.existing = bundledCodex(),
                          .isWriteProtected = [] { return false; },
                          .onSave = [](const ImprovementTargetPreference&) { return std::optional<QString>(); },
                          .onCancel = [] {}},
            std::move(operations));
        QObject::connect(&editor->state(), &State::changed, [&changes] { ++changes; });
        editor->show();
        ASSERT_TRUE(editor->chooseProjectButton()->isEnabled());

        QPointer<QWidget> dialog;
        bool tookDown = false;
        const auto takeDown = [&] {
            dialog = shownDialog(*editor);
            ASSERT_FALSE(dialog.isNull());
            EXPECT_TRUE(dialog->inherits(c.takenDown)) << dialog->metaObject()->className();
            EXPECT_TRUE(dialog->isModal());
            editor.reset();
            tookDown = true;
        };
        onNextTurn([&] {
            if (!c.answerFirst) {
                takeDown();
                return;
            }
            QWidget* first = shownDialog(*editor);
            ASSERT_NE(first, nullptr);
            onNextTurn(takeDown);
            c.answerFirst(*first);
        });
        c.press(*editor);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return tookDown; }));
        test::drainPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << "the dialog went with its sheet";
        EXPECT_EQ(changes, 0) << "no answer reached the state";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
