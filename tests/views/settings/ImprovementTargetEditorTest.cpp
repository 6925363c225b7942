/*
 * Checks the model target editor at two levels. The first group of tests builds the sheet alone,
 * with callbacks that record saves, cancels and browses, and drives it through real key events or
 * its state object. The second group opens it through the Settings window's state, over stores
 * kept in a temporary home, so a save travels from the sheet through the window into the settings
 * store. Closing there is a deferred deletion, so these tests flush that event before they look
 * for the next editor. One test starts a child process, because a small screen has to be in place
 * when the application starts.
 */
#include "views/settings/ImprovementTargetEditor.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"
#include "views/settings/SettingsView.h"

#include "components/KitTesting.h"
#include "components/TabWalk.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Backend = ImprovementExecutionSettings::Backend;
using Runtime = ImprovementExecutionSettings::Runtime;
using State = ImprovementTargetEditorState;

// Fills the fields that later edits are expected to drop: native execution is on and a project is
// chosen, so a test can watch both disappear. An empty `runtime` stands for a target stored
// without one, which the editor shows as an external executable.
ImprovementTargetPreference runtimeTarget(std::optional<Runtime> runtime)
{
    ImprovementTargetPreference target;
    target.id = Uuid::generate();
    target.name = QStringLiteral("Codex agent");
    target.execution.backend = Backend::Quirn;
    target.execution.cli = QStringLiteral("codex");
    target.execution.model = QStringLiteral("gpt-5");
    target.execution.runtime = runtime;
    target.execution.executablePath = QStringLiteral("/opt/quirn/bin/quirn");
    target.execution.nativeExecutablePath = QStringLiteral("/usr/local/bin/codex");
    target.execution.executionMode = QStringLiteral("native");
    target.execution.projectDirectory = QStringLiteral("/home/dana/src/scrivlet");
    return target;
}

// A target saved before agents were chosen by runtime: a path to claude only.
ImprovementTargetPreference legacyTarget()
{
    // Sets the old path and leaves `execution` at its defaults. That is enough for the editor to
    // show the legacy rows in place of the runtime rows.
    ImprovementTargetPreference legacy;
    legacy.id = Uuid::generate();
    legacy.name = QStringLiteral("Legacy");
    legacy.legacyClaudePath = QStringLiteral("/usr/bin/claude");
    return legacy;
}

// The bundled runtime's target, switched to Grok.
ImprovementTargetPreference grokTarget()
{
    // Starts from a target that has a project and switches it through `selectingCLI`, not by
    // writing `cli`, so the switch's own rules apply: the row test expects no retained project
    // afterwards, and the native default in place of the model field.
    ImprovementTargetPreference grok = runtimeTarget(Runtime::Bundled);
    grok.execution = grok.execution.selectingCLI(QStringLiteral("grok"));
    return grok;
}

// Holds one editor and a record of what it called back. `make` replaces the editor but leaves the
// counters alone, so a test that builds several editors and counts answers must clear `saved`,
// `cancels` and `browses` itself.
class ImprovementTargetEditorTest : public ::testing::Test {
protected:
    std::vector<ImprovementTargetPreference> saved;
    int cancels = 0;
    int browses = 0;
    // Read through a callback at the moment the editor asks, so a test can flip it after `make`
    // and the open editor sees the new value at its next redraw.
    bool writeProtected = false;
    std::unique_ptr<ImprovementTargetEditor> editor;

    void make(std::optional<ImprovementTargetPreference> existing)
    {
        // The old editor goes before its successor is built, so two sheets are not on screen
        // together competing for activation and focus.
        editor.reset();
        State::Operations operations;
        operations.chooseExecutable = [this](const QString&, State::PathAnswer answer) {
            ++browses;
            answer(std::nullopt);
        };
        operations.chooseFolder = [](const QString&, State::PathAnswer answer) { answer(std::nullopt); };
        operations.confirmProject = [](const State::ProjectConsent&, State::ConsentAnswer answer) { answer(false); };
        editor = std::make_unique<ImprovementTargetEditor>(
            State::Inputs{.existing = std::move(existing),
                          .isWriteProtected = [this] { return writeProtected; },
                          .onSave =
                              [this](const ImprovementTargetPreference& target) {
                                  // Records a copy and answers with an empty optional. Nothing
                                  // here closes the sheet, so the same editor can save again,
                                  // which the check of the keypad's Enter depends on.
                                  saved.push_back(target);
                                  return std::optional<QString>();
                              },
                          .onCancel = [this] { ++cancels; }},
            std::move(operations));
        editor->show();
    }

    // Asks whether the widget would show if the editor did, counting hidden parents in between. A
    // field inside a hidden group of rows is therefore reported as hidden, although it was not
    // hidden itself.
    bool shown(QWidget* widget) const { return widget->isVisibleTo(editor.get()); }
};

TEST_F(ImprovementTargetEditorTest, ShowsTheRowsOfTheTargetsBackendRuntimeModelAndProject)
{
    // Four flags describe a whole form, because the other rows are their opposites. For "new" all
    // four are false: the runtime rows, the native path, the model field and the app-managed
    // folder text show, while the external path, its warning and the retained project do not.
    struct Case {
        const char* name;
        std::optional<ImprovementTargetPreference> target;
        bool legacy, external, nativeDefault, retained;
    };
    const ImprovementTargetPreference legacy = legacyTarget();
    const ImprovementTargetPreference grok = grokTarget();
    const Case cases[] = {
        {"new", std::nullopt, false, false, false, false},
        {"legacy", legacy, true, false, false, false},
        {"no stored runtime counts as external", runtimeTarget(std::nullopt), false, true, false, true},
        {"bundled with a project", runtimeTarget(Runtime::Bundled), false, false, false, true},
        {"native default", grok, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.target);
        EXPECT_EQ(shown(editor->legacyRows()), c.legacy);
        EXPECT_EQ(shown(editor->runtimeRows()), !c.legacy);
        // A legacy target shows no runtime rows, so the flags that follow have nothing to describe
        // and the case ends here.
        if (c.legacy) {
            EXPECT_EQ(editor->legacyPathField()->text(), QStringLiteral("/usr/bin/claude"));
            continue;
        }
        EXPECT_EQ(shown(editor->executablePathField()), c.external);
        EXPECT_EQ(shown(editor->externalWarning()), c.external);
        EXPECT_EQ(shown(editor->nativePathField()), !c.external);
        // The picker has to name a runtime even when the target stores none: the case with an
        // empty runtime must read "External executable".
        EXPECT_EQ(editor->runtimePicker()->currentText(),
                  c.external ? QStringLiteral("External executable") : QStringLiteral("Bundled with Scrivlet"));
        EXPECT_EQ(shown(editor->nativeDefaultModelText()), c.nativeDefault);
        EXPECT_EQ(shown(editor->modelField()), !c.nativeDefault);
        EXPECT_EQ(shown(editor->retainedProject()), c.retained);
        EXPECT_EQ(shown(editor->appManagedFolderText()), !c.retained);
        if (c.retained) {
            EXPECT_EQ(editor->retainedProject()->text(), QStringLiteral("Retained project: /home/dana/src/scrivlet"));
            // The label contains a path from the target. As plain text, a folder name with angle
            // brackets or an ampersand is shown as it is and not read as markup.
            EXPECT_EQ(editor->retainedProject()->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(ImprovementTargetEditorTest, TypingFollowsTheFormRulesAndTheKeysSaveAndCancel)
{
    // The target stores the execution mode "native" and a project, so the toggle starts checked
    // and the project button enabled. Without that start the checks after the key press would
    // prove nothing.
    make(runtimeTarget(Runtime::Bundled));
    EXPECT_TRUE(editor->nativeExecutionToggle()->isChecked());
    EXPECT_TRUE(editor->chooseProjectButton()->isEnabled());
    EXPECT_EQ(editor->chooseProjectButton()->text(), QStringLiteral("Choose Project\u2026"));

    // One character in the native path drops native execution and the project.
    QTest::keyClicks(editor->nativePathField(), QStringLiteral("2"));
    EXPECT_EQ(editor->state().draft().execution.nativeExecutablePath, QStringLiteral("/usr/local/bin/codex2"));
    EXPECT_FALSE(editor->nativeExecutionToggle()->isChecked());
    EXPECT_FALSE(editor->chooseProjectButton()->isEnabled());
    EXPECT_FALSE(shown(editor->retainedProject()));
    EXPECT_EQ(editor->readinessText()->text(), State::kConfigurationChanged);

    // Picking the runtime in effect again changes nothing; the other one drops native execution.
    make(runtimeTarget(std::nullopt));
    // `activated` is what QComboBox sends for a user's choice, so the test sends it by hand. The
    // target has no stored runtime and the picker shows External; choosing External must not be
    // taken for a change from nothing to External, or native execution would be dropped.
    Q_EMIT editor->runtimePicker()->activated(editor->runtimePicker()->currentIndex());
    EXPECT_TRUE(editor->nativeExecutionToggle()->isChecked());
    EXPECT_TRUE(shown(editor->retainedProject()));
    // The picker's current index is not moved first, so the new runtime can reach the draft only
    // through the index that the signal carries.
    Q_EMIT editor->runtimePicker()->activated(editor->runtimePicker()->findText(QStringLiteral("Bundled with Scrivlet")));
    EXPECT_EQ(editor->state().draft().execution.runtime, Runtime::Bundled);
    EXPECT_FALSE(editor->nativeExecutionToggle()->isChecked());
    EXPECT_FALSE(shown(editor->retainedProject()));

    // Picking Grok swaps the model field for the native-default text.
    editor->cliPicker()->setCurrentIndex(editor->cliPicker()->findText(QStringLiteral("Grok")));
    // Setting the index in code does not send `activated`, so the user's choice has to be
    // signalled separately.
    Q_EMIT editor->cliPicker()->activated(editor->cliPicker()->currentIndex());
    EXPECT_EQ(editor->state().draft().execution.cli, QStringLiteral("grok"));
    EXPECT_TRUE(shown(editor->nativeDefaultModelText()));
    EXPECT_FALSE(shown(editor->modelField()));

    // A blank name keeps Save off, and Return does nothing then.
    editor->nameField()->selectAll();
    // With the old name selected, the two spaces replace it and stay in the field. The name is
    // then blank but not empty, which is the case that has to keep Save off.
    QTest::keyClicks(editor->nameField(), QStringLiteral("  "));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    EXPECT_TRUE(saved.empty());
    // Typed after the two spaces, this makes the field read "  Grok ". The saved name is expected
    // to be "Grok", so the spaces on both sides are trimmed on the way to `onSave`.
    QTest::keyClicks(editor->nameField(), QStringLiteral("Grok "));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, QStringLiteral("Grok"));
    // Enter on the keypad is Return, as in every other window.
    QTest::keyClick(editor->nameField(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(saved.size(), 2u);

    // Write protection is asked again at every redraw.
    writeProtected = true;
    // Flipping the flag tells the editor nothing. The click changes the draft, which makes the
    // form redraw and ask again; the toggle itself still works, and Save goes off.
    editor->enabledToggle()->click();
    EXPECT_FALSE(editor->state().draft().enabled);
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // Escape is sent to the name field, not to the sheet, and must still reach Cancel. It does so
    // under write protection, which holds back saving but not leaving.
    QTest::keyClick(editor->nameField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

// Tab round the sheet, in both looks, for each kind of target it edits:
// every stop shows its ring, is what assistive tools find with the keys, and
// reads with a name.
TEST_F(ImprovementTargetEditorTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    const ImprovementTargetPreference legacy = legacyTarget();
    const ImprovementTargetPreference grok = grokTarget();
    const struct {
        const char* name;
        std::optional<ImprovementTargetPreference> target;
    } states[] = {
        {"new", std::nullopt},
        {"legacy", legacy},
        {"external", runtimeTarget(std::nullopt)},
        {"bundled-with-a-project", runtimeTarget(Runtime::Bundled)},
        {"native-default", grok},
    };
    for (const auto& shown : states) {
        SCOPED_TRACE(shown.name);
        make(shown.target);
        // Qt reports a focus widget only inside the active window, and activation may arrive
        // through the event loop. The walk therefore waits for it; otherwise the first Tab could
        // go nowhere.
        QApplication::setActiveWindow(editor.get());
        ASSERT_TRUE(test::runEventLoopUntil([this] { return editor->isActiveWindow(); }));
        // The walk starts from the name field, and its label carries the state's name so that the
        // five walks stay apart.
        test::walkTabOrder(*editor, *editor->nameField(),
                           QStringLiteral("tab-walk-target-editor-") + QString::fromLatin1(shown.name));
    }
}

// Return presses the button that has the keys, as Space does; on a field or
// a check box it presses "Save target" while that is on, and leaves the box
// as it was. Space types in a field and turns a check box. Nothing that has
// the keys on Cancel saves.
TEST_F(ImprovementTargetEditorTest, ReturnPressesTheButtonWithTheKeysElseSaveTarget)
{
    // What a key press led to, judged by the callbacks alone. A space typed into a field or a box
    // that was turned counts as `Nothing`, since neither saves, cancels nor browses.
    enum class Outcome { Saved, Cancelled, Browsed, Nothing };
    const struct {
        const char* name;
        // A function and not a pointer, because `make` builds a new editor for each key: a pointer
        // taken when the table is built would refer to an editor that is gone.
        std::function<QWidget*()> reach;
        Outcome onReturn;
        Outcome onSpace;
    } controls[] = {
        {"Cancel", [this] { return editor->cancelButton(); }, Outcome::Cancelled, Outcome::Cancelled},
        {"Save target", [this] { return editor->saveButton(); }, Outcome::Saved, Outcome::Saved},
        {"Browse…", [this] { return editor->nativeBrowseButton(); }, Outcome::Browsed, Outcome::Browsed},
        {"Enable native execution", [this] { return editor->nativeExecutionToggle(); }, Outcome::Saved,
         Outcome::Nothing},
        {"Enabled for Improve and Compare", [this] { return editor->enabledToggle(); }, Outcome::Saved,
         Outcome::Nothing},
        {"Display name", [this] { return editor->nameField(); }, Outcome::Saved, Outcome::Nothing},
        {"Explicit model identifier", [this] { return editor->modelField(); }, Outcome::Saved, Outcome::Nothing},
        {"Native CLI path", [this] { return editor->nativePathField(); }, Outcome::Saved, Outcome::Nothing},
    };
    for (const auto& control : controls) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(control.name) + (key == Qt::Key_Return ? ", Return" : ", Space"));
            // Each key gets a fresh editor and cleared counters, so a box turned or text typed by
            // one press cannot affect the next outcome.
            make(runtimeTarget(Runtime::Bundled));
            saved.clear();
            cancels = 0;
            browses = 0;
            QApplication::setActiveWindow(editor.get());
            QWidget* widget = control.reach();
            ASSERT_TRUE(widget->isVisible() && widget->isEnabled());
            widget->setFocus(Qt::TabFocusReason);
            // Checked before the key goes out, because the test is about the control that has the
            // keys. A control that refused the focus would make the outcome meaningless.
            ASSERT_EQ(QApplication::focusWidget(), widget);
            auto* box = qobject_cast<QCheckBox*>(widget);
            const bool checked = box && box->isChecked();

            QTest::keyClick(widget, key);

            // The chain reports the first match, so a press that both saved and cancelled would
            // read as `Saved`. The sum checked below catches that, as it would come to 2.
            const Outcome outcome = !saved.empty() ? Outcome::Saved
                                    : cancels > 0  ? Outcome::Cancelled
                                    : browses > 0  ? Outcome::Browsed
                                                   : Outcome::Nothing;
            EXPECT_EQ(outcome, key == Qt::Key_Return ? control.onReturn : control.onSpace);
            EXPECT_LE(saved.size() + cancels + browses, 1u) << "one answer to one key";
            if (box) {
                // Return on a check box saves and must leave the box alone; Space must turn it.
                // For a box that starts checked, that means checked after Return and unchecked
                // after Space.
                EXPECT_EQ(box->isChecked(), key == Qt::Key_Space ? !checked : checked);
            }
        }
    }
}

// The consent opens on "No", which Escape also presses; Return presses the
// button that has the keys, as in every other question.
TEST_F(ImprovementTargetEditorTest, TheConsentAlertOpensOnNoAndReturnAnswersWithTheKeys)
{
    QWidget parent;
    parent.show();
    const State::ProjectConsent consent{QStringLiteral("Allow codex to use this project through Quirn?"),
                                        QStringLiteral("/srv/project")};
    for (const char* answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        QMessageBox* alert = makeProjectConsentAlert(&parent, consent);
        EXPECT_EQ(alert->text(), consent.message);
        EXPECT_EQ(alert->informativeText(), consent.informativeText);
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        QStringList titles;
        for (QAbstractButton* button : alert->buttons())
            titles.append(button->text());
        // Button order differs between platform styles, so the titles are sorted and only the set
        // of them is compared.
        titles.sort();
        EXPECT_EQ(titles, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
        // `open` shows the alert and returns at once, where `exec` would block in a loop of its
        // own before the test could send a key.
        alert->open();
        QApplication::setActiveWindow(alert);
        test::drainPostedEvents();
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(), QStringLiteral("No"));
        // The alert has two buttons and opens on "No", so one Tab puts the keys on "Yes". In the
        // "No" pass Return goes straight to the button it opened on.
        if (std::string_view(answer) == "Yes")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(alert->clickedButton());
        EXPECT_EQ(alert->clickedButton()->text(), QString::fromLatin1(answer));
        // The alert is a child of `parent`, which would keep it until the end of the test.
        // Deleting it here stops the first alert from standing over the second.
        delete alert;
    }

    // The panels have a parent and also an owner here. That works because they are declared after
    // `parent` and so destroyed before it; a deleted child takes itself off its parent's list, and
    // nothing is deleted twice.
    std::unique_ptr<QFileDialog> executable(makeExecutablePanel(&parent, QStringLiteral("Select Quirn Executable")));
    EXPECT_EQ(executable->windowTitle(), QStringLiteral("Select Quirn Executable"));
    EXPECT_EQ(executable->fileMode(), QFileDialog::ExistingFile);
    std::unique_ptr<QFileDialog> project(makeProjectPanel(&parent, QStringLiteral("Select Target Project")));
    EXPECT_EQ(project->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(project->testOption(QFileDialog::ShowDirsOnly));
    // Read-only keeps the panel from changing the disk, such as by creating or renaming a folder,
    // while a project is being picked.
    EXPECT_TRUE(project->testOption(QFileDialog::ReadOnly));

    // Each is a window of its own: it takes the editor's look, not the
    // application's, and again as the editor's changes.
    std::unique_ptr<QMessageBox> alert(makeProjectConsentAlert(&parent, consent));
    const Appearance application = ScrivletTheme::appearanceOf(QApplication::palette());
    // The look that the application does not have comes first, so a window that merely took the
    // application's palette fails at once. With a light application the order is dark, light,
    // dark, which also tests a change in both directions.
    const Appearance other = application == Appearance::Dark ? Appearance::Light : Appearance::Dark;
    for (const Appearance look : {other, application, other}) {
        // The look is applied to the parent alone; the three dialogs have to follow it by
        // themselves.
        ScrivletTheme::applyToWindow(parent, look);
        for (const QWidget* window : std::initializer_list<const QWidget*>{alert.get(), executable.get(), project.get()}) {
            EXPECT_EQ(ScrivletTheme::appearanceOf(*window), look) << window->windowTitle().toStdString();
        }
    }
}

TEST_F(ImprovementTargetEditorTest, RendersInBothAppearances)
{
    for (Appearance appearance : test::kAppearances) {
        make(std::nullopt);
        ScrivletTheme::applyToWindow(*editor, appearance);
        editor->state().setName(QStringLiteral("Codex"));
        test::keepRender(test::renderWidget(*editor), QStringLiteral("target-editor-new-") +
                                                          test::appearanceName(appearance));

        ImprovementTargetPreference target = runtimeTarget(Runtime::External);
        make(target);
        ScrivletTheme::applyToWindow(*editor, appearance);
        writeProtected = true;
        // The flag was set after the editor was built, so a change to the draft is needed to make
        // the form redraw. The picture then shows the sheet under write protection, and the flag
        // is cleared below for the next round.
        editor->state().setEnabled(false);
        const QImage image = test::renderWidget(*editor);
        test::keepRender(image, QStringLiteral("target-editor-external-") + test::appearanceName(appearance));
        // The image is measured in device pixels: at a ratio of 2 the 540 by 600 sheet gives 1080
        // by 1200.
        EXPECT_EQ(image.size(), QSize(540, 600) * image.devicePixelRatio());
        writeProtected = false;

        std::unique_ptr<QMessageBox> alert(makeProjectConsentAlert(
            editor.get(), {QStringLiteral("Allow codex to use this project through Quirn?"),
                           QStringLiteral("/home/dana\nThis selects your entire home folder; choose a narrower "
                                          "project when possible.\n\n") +
                               State::kNativeConsequences +
                               QStringLiteral("\nThis saves a project grant only in Scrivlet\u2019s private Quirn "
                                              "configuration.")}));
        ScrivletTheme::applyToWindow(*alert, appearance);
        test::keepRender(test::renderWidget(*alert),
                         QStringLiteral("target-project-consent-") + test::appearanceName(appearance));
    }
}

// ---- the Settings window's hand-off ----------------------------------------------------

class TargetEditorHandOffTest : public test::TemporaryHomeTest {
protected:
    // The order of these members matters. The scheduler takes the clock, the state takes the two
    // stores and the view takes the state; members are destroyed from the last to the first, so
    // each goes before the things it refers to.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SettingsWindowState> state;
    std::unique_ptr<SettingsView> view;

    void SetUp() override { open(); }

    // Replaces the settings file with raw bytes, valid or not. The file is closed when `file` goes
    // out of scope, so a store that reads it after this returns finds the whole content.
    void put(const QByteArray& bytes) const
    {
        QFile file(home.path() + QStringLiteral("/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Builds the stores, the state and the view over the files now in the temporary home. It can
    // be called again within a test, after `put`, to start from a changed settings file.
    void open()
    {
        // The view refers to the state and the state points at the stores, so both go, in that
        // order, before the stores are replaced.
        view.reset();
        state.reset();
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        auto db = SQLiteDatabase::open(home.path() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(db.has_value());
        history = std::make_unique<HistoryStore>(std::move(*db), StorageHealth::Mode::Persistent, std::nullopt,
                                                 clock);
        SettingsWindowState::Inputs inputs;
        inputs.settingsStore = settings.get();
        inputs.historyStore = history.get();
        // Answers without asking the system, so the tests do not depend on the login items of the
        // machine they run on.
        inputs.launchAtLogin.isEnabled = [] { return false; };
        state = std::make_unique<SettingsWindowState>(std::move(inputs));
        view = std::make_unique<SettingsView>(*state);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        state.reset();
    }
};

TEST_F(TargetEditorHandOffTest, EachRequestOpensAFreshEditorThatSavesThroughTheWindow)
{
    state->requestTargetEditor(std::nullopt);
    // A QPointer becomes null when its object is deleted, so it can be tested after the sheet has
    // closed; a plain pointer would dangle.
    QPointer<ImprovementTargetEditor> first = view->targetEditor();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->titleText()->text(), QStringLiteral("Add model target"));
    first->state().setName(QStringLiteral("Typed"));

    // Cancel closes it; the next request starts again from nothing.
    first->cancelButton()->click();
    // The sheet is deleted through a posted event. With no event loop running in the test, the
    // event has to be delivered by hand before the pointer can become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(view->targetEditor());
    state->requestTargetEditor(std::nullopt);
    QPointer<ImprovementTargetEditor> second = view->targetEditor();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state().draft().name, QString());

    second->state().setName(QStringLiteral("Codex"));
    second->state().setModel(QStringLiteral("gpt-5"));
    // Read before the click, since the editor is gone afterwards. The id exists from the moment
    // the sheet opens, and the stored target must carry the same one.
    const Uuid id = second->state().draft().id;
    second->saveButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    EXPECT_EQ(state->providerFeedback(), SettingsWindowState::kTargetSaved);
    // The stored list is optional. If nothing was saved, the fallback gives an empty list and the
    // size check fails cleanly instead of reading a missing value.
    const QList<ImprovementTargetPreference> targets = settings->settings().improvementTargets.value_or(
        QList<ImprovementTargetPreference>());
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets[0].id, id);
    EXPECT_EQ(targets[0].name, QStringLiteral("Codex"));

    // An edit opens on the stored target.
    state->requestTargetEditor(targets[0]);
    ASSERT_TRUE(view->targetEditor());
    // Compares the whole target, so turning it into a draft and back must lose nothing when no
    // field was touched.
    EXPECT_EQ(view->targetEditor()->state().draft().preference(), targets[0]);
    EXPECT_EQ(view->targetEditor()->titleText()->text(), QStringLiteral("Edit model target"));
}

// Added or edited, the sheet opens with the keys in its first field, the
// display name, ready for typing; its window takes the keyboard itself.
TEST_F(TargetEditorHandOffTest, TheSheetOpensWithTheKeysInTheDisplayName)
{
    ImprovementTargetPreference existing = runtimeTarget(Runtime::Bundled);
    for (const std::optional<ImprovementTargetPreference>& target :
         {std::optional<ImprovementTargetPreference>(), std::optional(existing)}) {
        SCOPED_TRACE(target ? "edit" : "add");
        // The Settings window is made active first, so the sheet has to take the keyboard from it
        // and cannot simply inherit an activation left over from the last round.
        QApplication::setActiveWindow(view.get());
        test::drainPostedEvents();
        state->requestTargetEditor(target);
        test::drainPostedEvents();
        ImprovementTargetEditor* editor = view->targetEditor();
        ASSERT_TRUE(editor);
        EXPECT_EQ(QApplication::activeWindow(), editor);
        EXPECT_EQ(QApplication::focusWidget(), editor->nameField());
        // The key goes to whatever has the focus, not to the name field by name, and the result is
        // read from the draft. Checking the end of the name suits both rounds: an empty name
        // becomes "X", and an existing one ends in it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("X"));
        EXPECT_TRUE(editor->state().draft().name.endsWith(u'X')) << editor->state().draft().name.toStdString();
        state->cancelTargetEditor();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Set in a child that opens the sheet on the small screen its parent chose.
constexpr const char* kSmallScreenChildVariable = "SCRIVLET_TARGET_EDITOR_SMALL_SCREEN";

// The sheet as it stands on its screen: its frame inside the free area, both
// buttons whole inside it, and every field reachable by Tab, scrolled into
// view, and by the scroll bar, which runs to the end of the form.
void expectWholeOnItsScreen(ImprovementTargetEditor& editor)
{
    const QRect free = editor.screen()->availableGeometry();
    // The frame includes the title bar, which the plain geometry leaves out. A sheet could fit by
    // its contents and still have its title bar off the screen.
    EXPECT_TRUE(free.contains(editor.frameGeometry()))
        << "frame " << editor.frameGeometry().y() << ".." << editor.frameGeometry().bottom() << " on " << free.y()
        << ".." << free.bottom();
    for (StyledButton* button : {editor.cancelButton(), editor.saveButton()}) {
        const QRect placed(button->mapTo(&editor, QPoint()), button->size());
        EXPECT_TRUE(editor.rect().contains(placed)) << button->title().toStdString();
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << "not squeezed";
    }
    QScrollArea& area = *editor.scrollArea();
    // The bar's range must reach exactly the end of the form. For example, a form 700 high in a
    // viewport of 400 needs a maximum of 300; less would leave the last rows out of reach.
    EXPECT_EQ(area.verticalScrollBar()->maximum() + area.viewport()->height(), area.widget()->height());

    // Tab round the sheet from its first field back to it.
    QWidget* first = editor.nameField();
    first->setFocus(Qt::TabFocusReason);
    test::drainPostedEvents();
    std::vector<QWidget*> stops;
    // The walk begins on `first`, so coming back to it counts only after a stop has been recorded.
    // The limit of 40 ends the loop if Tab gets stuck or goes round without it, and the check
    // after the loop then fails.
    for (int press = 0; press < 40 && (stops.empty() || QApplication::focusWidget() != first); ++press) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        stops.push_back(focused);
        const QRect shown(focused->mapTo(&editor, QPoint()), focused->size());
        EXPECT_TRUE(editor.rect().contains(shown)) << focused->metaObject()->className();
        // Controls in the form get a second, stricter check. One that is scrolled out of the
        // viewport can still lie within the sheet's rectangle, hidden behind its edge or the
        // buttons, and would pass the first.
        if (area.widget()->isAncestorOf(focused)) {
            const QRect inArea(focused->mapTo(area.viewport(), QPoint()), focused->size());
            EXPECT_TRUE(area.viewport()->rect().contains(inArea))
                << focused->accessibleName().toStdString() << " " << focused->metaObject()->className() << " at "
                << inArea.y() << ".." << inArea.bottom() << " of " << area.viewport()->height();
        }
        QTest::keyClick(focused, Qt::Key_Tab);
        // Lets the scrolling that follows the focus finish before the next stop is measured.
        test::drainPostedEvents();
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab comes round";
    // Both the form and the row of buttons must have been visited. Tab skips a disabled button, so
    // callers have to give the draft a name and a model first, or "Save target" would be missing
    // from the stops.
    for (QWidget* wanted : std::initializer_list<QWidget*>{editor.readinessButton(), editor.enabledToggle(),
                                                           editor.cancelButton(), editor.saveButton()}) {
        EXPECT_NE(std::ranges::find(stops, wanted), stops.end()) << wanted->metaObject()->className();
    }
}

TEST_F(TargetEditorHandOffTest, ChildOpensTheSheetOnItsScreen)
{
    // In an ordinary run this test has no small screen to look at, so it skips itself. The test
    // below starts it again in a child with the variable set.
    if (!qEnvironmentVariableIsSet(kSmallScreenChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    const QRect free = view->screen()->availableGeometry();
    // Guards the premise: on a screen with room for the full height, the sheet would not shrink
    // and the checks below would test the wrong thing.
    ASSERT_LT(free.height(), ImprovementTargetEditor::kHeight);
    view->resize(SettingsView::kMinimumSize);
    QApplication::setActiveWindow(view.get());
    for (const std::optional<ImprovementTargetPreference>& target :
         {std::optional<ImprovementTargetPreference>(), std::optional(runtimeTarget(Runtime::External))}) {
        SCOPED_TRACE(target ? "edit" : "add");
        state->requestTargetEditor(target);
        test::drainPostedEvents();
        ImprovementTargetEditor* editor = view->targetEditor();
        ASSERT_TRUE(editor);
        // Opened at its top, its title and the field with the keys in view.
        KitText* title = nullptr;
        for (KitText* text : editor->findChildren<KitText*>()) {
            // Keeps the first text that equals the window title; once one is found, later matches
            // do not replace it.
            title = !title && text->text() == editor->windowTitle() ? text : title;
        }
        ASSERT_TRUE(title);
        EXPECT_TRUE(test::openingFaults(*editor->scrollArea(), *title).isEmpty())
            << test::openingFaults(*editor->scrollArea(), *title).join(QStringLiteral(", ")).toStdString();
        // So that "Save target" is a Tab stop too.
        editor->state().setName(QStringLiteral("Codex"));
        editor->state().setModel(QStringLiteral("gpt-5"));
        EXPECT_LT(editor->height(), ImprovementTargetEditor::kHeight);
        EXPECT_TRUE(editor->scrollArea()->verticalScrollBar()->isVisible()) << "the form scrolls";
        expectWholeOnItsScreen(*editor);
        state->cancelTargetEditor();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// On a screen with room the sheet keeps its size; on one too short for it
// (960 x 540, and 1280 x 800 at twice the scale: 640 x 400) it stands inside
// the screen's free area, title bar included, and its form scrolls, so every
// field and both buttons stay in reach.
TEST_F(TargetEditorHandOffTest, TheSheetStandsWholeOnTheScreenItOpensOn)
{
    state->requestTargetEditor(std::nullopt);
    test::drainPostedEvents();
    ImprovementTargetEditor* editor = view->targetEditor();
    ASSERT_TRUE(editor);
    editor->state().setName(QStringLiteral("Codex"));
    editor->state().setModel(QStringLiteral("gpt-5"));
    // The screen of the ordinary run has room, so the sheet must open at exactly its full size,
    // not merely fit.
    EXPECT_EQ(editor->size(), QSize(ImprovementTargetEditor::kWidth, ImprovementTargetEditor::kHeight));
    expectWholeOnItsScreen(*editor);
    state->cancelTargetEditor();

    // Sizes are given in device pixels, while the sheet is laid out in scaled units. The heights
    // it meets are 540 / 1 = 540 and 800 / 2 = 400, both short of its own 600.
    const struct {
        const char* name;
        QSize screen;
        qreal scale;
    } screens[] = {
        {"960 x 540", QSize(960, 540), 1},
        {"1280 x 800 at twice the scale", QSize(1280, 800), 2},
    };
    for (const auto& item : screens) {
        SCOPED_TRACE(item.name);
        // The child finds its test by this string, so it has to change together with the suite's
        // or the test's name.
        test::expectPassesOnScreenInChild(QStringLiteral("TargetEditorHandOffTest.ChildOpensTheSheetOnItsScreen"),
                                          kSmallScreenChildVariable, item.screen, item.scale,
                                          std::chrono::seconds(120));
    }
}

TEST_F(TargetEditorHandOffTest, TheOpenEditorFollowsTheStoresWriteProtection)
{
    put("{ damaged");
    // `SetUp` has already opened stores on a home without this file, so they are built again to
    // read the damaged one.
    open();
    ASSERT_TRUE(settings->isWriteProtected());
    state->requestTargetEditor(std::nullopt);
    ImprovementTargetEditor* editor = view->targetEditor();
    ASSERT_TRUE(editor);
    editor->state().setName(QStringLiteral("Codex"));
    editor->state().setModel(QStringLiteral("gpt-5"));
    // With a name, a model and native execution in place, write protection is the one thing left
    // that holds back Save and the project button. That is why both can come on below without
    // another edit.
    editor->state().setNativeExecution(true);
    // The form still edits and checks, but neither saves nor grants.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(editor->chooseProjectButton()->isEnabled());
    EXPECT_TRUE(editor->readinessButton()->isEnabled());

    // Repaired on disk and read again: the same editor may save now.
    put(R"({"instructions": [], "claudeCodeCLIPath": "", "launchAtLogin": false})");
    settings->retry(false);
    ASSERT_FALSE(settings->isWriteProtected());
    // The same object must still be open, so the repair did not rebuild the sheet and what was
    // typed is kept. No field is touched in between either: the buttons come on because the change
    // in the store reached the open editor.
    EXPECT_EQ(view->targetEditor(), editor);
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    EXPECT_TRUE(editor->chooseProjectButton()->isEnabled());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
