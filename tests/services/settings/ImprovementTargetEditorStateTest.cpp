/*
 * Drives the model target editor without any window: dialogs answer from fixture fields, while
 * readiness checks and project grants stay open until the test completes them. A test builds the
 * state with make(), edits the draft, and then finishes the pending work in an order of its
 * choosing, which shows whether late results are dropped once the settings, the sheet or the state
 * itself have changed. A second fixture lays a small bundled runtime on disk and runs the real
 * local readiness check against it.
 */
#include "services/settings/ImprovementTargetEditorState.h"

#include "foundation/MainThreadCompletion.h"

#include "support/EventLoop.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Backend = ImprovementExecutionSettings::Backend;
using Runtime = ImprovementExecutionSettings::Runtime;
using State = ImprovementTargetEditorState;
using EnrollOutcome = State::EnrollOutcome;
using EnrollFailure = EnrollOutcome::error_type;

// The executionMode value that stands for native execution; with native execution off the field is
// absent, not another string.
const QString kNative = QStringLiteral("native");

// Turns a completion that the test holds into the task type the editor's operations return. The
// completion is taken by value so that the coroutine keeps its own handle: the fixture's vector
// may move its elements when it grows while the coroutine is still suspended.
template <typename T>
QCoro::Task<T> awaitCompletion(MainThreadCompletion<T> completion)
{
    co_return co_await completion;
}

// A stored target with the optional paths, the mode, the project and the hidden flag filled in, so
// that a field wrongly cleared or lost in a copy shows up in a comparison.
ImprovementTargetPreference runtimeTarget(Runtime runtime = Runtime::Bundled)
{
    ImprovementTargetPreference target;
    target.id = Uuid::generate();
    target.name = QStringLiteral("Codex agent");
    target.execution.backend = Backend::Quirn;
    target.execution.cli = QStringLiteral("codex");
    target.execution.model = QStringLiteral("gpt-5");
    target.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    target.execution.runtime = runtime;
    target.execution.executablePath = QStringLiteral("/opt/quirn/bin/quirn");
    target.execution.nativeExecutablePath = QStringLiteral("/usr/local/bin/codex");
    target.execution.executionMode = kNative;
    target.execution.projectDirectory = QStringLiteral("/srv/project");
    target.hidden = true;
    return target;
}

// The editor's state over fakes: dialogs answered from fields, and the
// readiness check and grant finished by the test.
class ImprovementTargetEditorStateTest : public ::testing::Test {
public:  // the case tables reach the fixture through a reference
    QTemporaryDir folders;
    QString project;  // a real folder, so that it can be pinned
    // Asked anew through isWriteProtected, so a test can change it while a dialog or a grant is
    // open.
    bool writeProtected = false;
    std::vector<ImprovementTargetPreference> saved;
    // What onSave returns: a text is shown as the editor's feedback, and nothing clears the
    // feedback.
    std::optional<QString> saveAnswer;
    int cancels = 0;

    // Absent stands for a cancelled file panel, as it does for chosenFolder.
    std::optional<QString> chosenExecutable;
    std::vector<QString> executableTitles;
    std::optional<QString> chosenFolder;
    std::vector<State::ProjectConsent> consents;
    bool consentAnswer = true;
    // Runs between the question and its answer, so a test can change settings or folders while the
    // consent dialog is still up.
    std::function<void()> duringConsent;

    // Runs in step with checks: entry n holds the settings that check n was asked about.
    std::vector<ImprovementExecutionSettings> checked;
    std::vector<MainThreadCompletion<QString>> checks;
    std::vector<std::pair<ImprovementExecutionSettings, ImprovementProjectReference>> enrolled;
    // One entry for each grant started, in step with enrolled until a test clears that list.
    std::vector<MainThreadCompletion<EnrollOutcome>> grants;

    std::unique_ptr<State> state;
    int changes = 0;

    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        // The path is resolved first, because the tests compare this very string with the path the
        // editor keeps after pinning the folder.
        project = test::realPath(folders.path()) + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(project));
        chosenFolder = project;
    }

    // Replaces the state with a new one, but leaves the recorded calls alone. Indexes into checks
    // therefore run on across several calls in one test, and a test that counts consents or grants
    // for each case clears those lists itself.
    void make(std::optional<ImprovementTargetPreference> existing = std::nullopt)
    {
        State::Inputs inputs{
            .existing = std::move(existing),
            .isWriteProtected = [this] { return writeProtected; },
            .onSave =
                [this](const ImprovementTargetPreference& target) {
                    saved.push_back(target);
                    return saveAnswer;
                },
            .onCancel = [this] { ++cancels; },
        };
        State::Operations operations;
        // The dialogs answer at once.
        operations.chooseExecutable = [this](const QString& title, State::PathAnswer answer) {
            executableTitles.push_back(title);
            answer(chosenExecutable);
        };
        operations.chooseFolder = [this](const QString&, State::PathAnswer answer) { answer(chosenFolder); };
        // The consent is recorded before duringConsent runs, so it is counted even when that step
        // makes the selection unusable.
        operations.confirmProject = [this](const State::ProjectConsent& consent, State::ConsentAnswer answer) {
            consents.push_back(consent);
            if (duringConsent)
                duringConsent();
            answer(consentAnswer);
        };
        // Records the request and leaves it pending. The test later completes the entry in checks,
        // which shares its result with the copy the task waits on.
        operations.checkReadiness = [this](ImprovementExecutionSettings settings) {
            checked.push_back(settings);
            checks.emplace_back();
            return awaitCompletion(checks.back());
        };
        // Keeps the settings and the pinned folder as the editor passed them, then stays pending
        // until finishGrant().
        operations.enroll = [this](ImprovementExecutionSettings selected, ImprovementProjectReference folder) {
            enrolled.emplace_back(selected, folder);
            grants.emplace_back();
            return awaitCompletion(grants.back());
        };
        // The home folder is the parent of project, so the ordinary choice is inside it and only
        // choosing the parent itself brings up the warning about a whole home folder.
        operations.homeDirectory = test::realPath(folders.path());
        state = std::make_unique<State>(std::move(inputs), std::move(operations));
        QObject::connect(state.get(), &State::changed, [this] { ++changes; });
    }

    // Refers into the current draft and follows later edits. Tests that need the earlier value
    // copy it, and the reference must not be kept past the next make().
    const ImprovementExecutionSettings& execution() const { return state->draft().execution; }

    // The waiting task goes on through posted events, so they are drained here; otherwise the
    // following expectations would still see the state from before the result. An index that was
    // never started throws.
    void finishCheck(std::size_t index, const QString& text)
    {
        checks.at(index).complete(text);
        test::drainPostedEvents();
    }

    // Completes the newest grant only, then drains events for the same reason as finishCheck().
    void finishGrant(EnrollOutcome outcome)
    {
        grants.back().complete(std::move(outcome));
        test::drainPostedEvents();
    }

    // A reply from the runtime is wrapped in an optional because the outcome can also be a run
    // that ended without any reply.
    static EnrollOutcome answer(const QString& status, bool grantSaved)
    {
        return std::optional(QuirnAllowResult{.status = status, .grantSaved = grantSaved, .errorCode = std::nullopt});
    }
};

// ---- the draft ------------------------------------------------------------------

TEST_F(ImprovementTargetEditorStateTest, ANewTargetIsCodexOnTheBundledRuntimeAndAnExistingOneIsCopiedWhole)
{
    make();
    const PaletteTargetDraft& fresh = state->draft();
    EXPECT_FALSE(fresh.id.isNil());
    EXPECT_EQ(fresh.name, QString());
    EXPECT_TRUE(fresh.enabled);
    // Absent for a new target, which is not the same as a stored false.
    EXPECT_EQ(fresh.hidden, std::nullopt);
    EXPECT_EQ(fresh.legacyClaudePath, std::nullopt);
    EXPECT_EQ(fresh.execution, (ImprovementExecutionSettings{.backend = Backend::Quirn,
                                                             .executablePath = {},
                                                             .cli = QStringLiteral("codex"),
                                                             .model = {},
                                                             .runtime = Runtime::Bundled}));
    EXPECT_EQ(state->title(), QStringLiteral("Add model target"));
    EXPECT_EQ(state->readiness(), State::kReadinessUnchecked);
    // Each new draft draws its own id, so two targets added one after the other cannot collide.
    EXPECT_NE(PaletteTargetDraft().id, fresh.id);

    const ImprovementTargetPreference existing = runtimeTarget();
    make(existing);
    // Compares the whole preference, so a field that the draft forgets to carry, such as the
    // hidden flag, fails here.
    EXPECT_EQ(state->draft().preference(), existing);
    EXPECT_EQ(state->title(), QStringLiteral("Edit model target"));

    // Only the stored form trims the name; the draft keeps it as typed.
    state->setName(QStringLiteral("  Spaced \n"));
    EXPECT_EQ(state->draft().name, QStringLiteral("  Spaced \n"));
    EXPECT_EQ(state->draft().preference().name, QStringLiteral("Spaced"));
}

// ---- rows and their clearing rules -------------------------------------------------

TEST_F(ImprovementTargetEditorStateTest, EditsThatChangeHowTheToolRunsDropNativeExecutionAndTheProject)
{
    // An edit and the change it should cause. The change is applied to a copy of the starting
    // settings and the whole result is compared, so fields that the edit must leave alone are
    // checked too.
    struct Case {
        const char* name;
        std::function<void(State&)> edit;
        std::function<void(ImprovementExecutionSettings&)> expected;  // applied to the starting settings
    };
    // The edits that swap the runtime or the native tool drop the mode and the project together.
    // Turning native execution off removes just the mode, and choosing the app-managed folder
    // removes just the project.
    const auto clearNative = [](ImprovementExecutionSettings& e) {
        e.executionMode.reset();
        e.projectDirectory.reset();
    };
    const Case cases[] = {
        {"runtime", [](State& s) { s.setRuntime(Runtime::External); },
         [&](ImprovementExecutionSettings& e) {
             e.runtime = Runtime::External;
             clearNative(e);
         }},
        {"native path typed", [](State& s) { s.setNativeExecutablePath(QStringLiteral("/usr/local/bin/codex2")); },
         [&](ImprovementExecutionSettings& e) {
             e.nativeExecutablePath = QStringLiteral("/usr/local/bin/codex2");
             clearNative(e);
         }},
        {"native path emptied stays present", [](State& s) { s.setNativeExecutablePath(QString()); },
         [&](ImprovementExecutionSettings& e) {
             e.nativeExecutablePath = QString();
             clearNative(e);
         }},
        {"external path keeps the rest", [](State& s) { s.setExecutablePath(QStringLiteral("/bin/q")); },
         [](ImprovementExecutionSettings& e) { e.executablePath = QStringLiteral("/bin/q"); }},
        {"other tool", [](State& s) { s.selectCLI(QStringLiteral("claude")); },
         [](ImprovementExecutionSettings& e) { e = e.selectingCLI(QStringLiteral("claude")); }},
        {"native execution off", [](State& s) { s.setNativeExecution(false); },
         [](ImprovementExecutionSettings& e) { e.executionMode.reset(); }},
        {"app-managed folder", [](State& s) { s.useAppManagedFolder(); },
         [](ImprovementExecutionSettings& e) { e.projectDirectory.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(runtimeTarget());
        // Copied before the edit, since execution() itself would follow the edit.
        ImprovementExecutionSettings expected = execution();
        c.expected(expected);
        c.edit(*state);
        EXPECT_EQ(execution(), expected);
    }

    // The tool's own model defaults come with it; the native-default row stands in for the model field.
    make();
    EXPECT_FALSE(state->showsNativeDefaultModel());
    state->selectCLI(QStringLiteral("grok"));
    EXPECT_TRUE(state->showsNativeDefaultModel());
    // The new target had no model either; what changes with this tool is that an empty model is
    // shown as the tool's own default.
    EXPECT_EQ(execution().model, QString());
    state->setNativeExecution(true);
    EXPECT_EQ(execution().executionMode, kNative);
    state->setNativeExecution(false);
    EXPECT_EQ(execution().executionMode, std::nullopt);
}

TEST_F(ImprovementTargetEditorStateTest, TheModelFieldFollowsTheSelectionOnlyWhenOneIsStored)
{
    make();
    state->setModel(QStringLiteral("gpt-5"));
    EXPECT_EQ(execution().model, QStringLiteral("gpt-5"));
    // A new target has no stored selection, and typing a model does not create one. The existing
    // target below has one, so there both fields change together.
    EXPECT_EQ(execution().modelSelection, std::nullopt);

    make(runtimeTarget());
    state->setModel(QStringLiteral("gpt-5-mini"));
    EXPECT_EQ(execution().model, QStringLiteral("gpt-5-mini"));
    EXPECT_EQ(execution().modelSelection, ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5-mini")));

    // A legacy target keeps its path as typed, emptied included.
    ImprovementTargetPreference legacy;
    legacy.id = Uuid::generate();
    legacy.name = QStringLiteral("Legacy");
    legacy.legacyClaudePath = QStringLiteral("/usr/bin/claude");
    // With a legacy path and default execution settings the draft counts as a legacy target, not
    // as one that runs through the runtime.
    make(legacy);
    EXPECT_FALSE(state->isRuntimeTarget());
    state->setLegacyClaudePath(QString());
    // An empty path is still a present value; if the editor had turned it into an absent one, this
    // comparison would fail.
    EXPECT_EQ(state->draft().legacyClaudePath, QString());
    EXPECT_TRUE(state->canSave());
}

TEST_F(ImprovementTargetEditorStateTest, BrowseFillsTheChosenPathAndACancelledPanelChangesNothing)
{
    make(runtimeTarget());
    const ImprovementExecutionSettings before = execution();
    // True picks the native tool and false the Quirn executable; the recorded titles show which
    // panel each call opened.
    state->browseExecutable(true);
    state->browseExecutable(false);
    EXPECT_EQ(execution(), before);
    EXPECT_EQ(executableTitles, (std::vector<QString>{QStringLiteral("Select Native CLI Executable"),
                                                      QStringLiteral("Select Quirn Executable")}));

    chosenExecutable = QStringLiteral("/opt/quirn/bin/quirn2");
    state->browseExecutable(false);
    EXPECT_EQ(execution().executablePath, QStringLiteral("/opt/quirn/bin/quirn2"));
    // A new Quirn executable keeps the native mode and the project, whereas a new native tool,
    // chosen below, drops both as typing its path does.
    EXPECT_EQ(execution().executionMode, kNative);
    EXPECT_EQ(execution().projectDirectory, before.projectDirectory);

    chosenExecutable = QStringLiteral("/opt/tools/codex");
    state->browseExecutable(true);
    EXPECT_EQ(execution().nativeExecutablePath, QStringLiteral("/opt/tools/codex"));
    EXPECT_EQ(execution().executionMode, std::nullopt);
    EXPECT_EQ(execution().projectDirectory, std::nullopt);
}

// ---- Save ------------------------------------------------------------------------

TEST_F(ImprovementTargetEditorStateTest, SaveIsOfferedOnlyForAValidTargetWhileNothingBlocksIt)
{
    make();
    EXPECT_FALSE(state->canSave());
    state->setName(QStringLiteral("   "));
    // The model is valid from here on, so the name alone blocks saving.
    state->setModel(QStringLiteral("gpt-5"));
    EXPECT_FALSE(state->canSave());  // a name of spaces only
    state->setName(QStringLiteral("  Codex  "));
    EXPECT_TRUE(state->canSave());
    // The name is valid again, and a model of white space counts as missing.
    state->setModel(QStringLiteral(" \n"));
    EXPECT_FALSE(state->canSave());
    // 513 letters of one byte each, one byte over the limit.
    state->setName(QString(513, u'n'));
    state->setModel(QStringLiteral("gpt-5"));
    EXPECT_FALSE(state->canSave());  // over 512 bytes

    // The native-default tools need only a name.
    make();
    // For this tool the model stays empty and does not block saving, unlike codex above.
    state->selectCLI(QStringLiteral("agy"));
    state->setName(QStringLiteral("Antigravity"));
    EXPECT_TRUE(state->canSave());

    writeProtected = true;
    EXPECT_FALSE(state->canSave());
    // Called although saving is not offered: save() checks again by itself and hands nothing on.
    state->save();
    EXPECT_TRUE(saved.empty());
}

TEST_F(ImprovementTargetEditorStateTest, SaveHandsTheTrimmedTargetOnAndShowsTheAnswer)
{
    make();
    state->setName(QStringLiteral("  Codex  "));
    state->setModel(QStringLiteral("gpt-5"));
    saveAnswer = QStringLiteral("The target changed or could not be saved.");
    state->save();
    ASSERT_EQ(saved.size(), 1u);
    // The target handed on is the trimmed stored form, while the draft still holds the name with
    // its spaces.
    EXPECT_EQ(saved[0], state->draft().preference());
    EXPECT_EQ(saved[0].name, QStringLiteral("Codex"));
    EXPECT_EQ(state->feedback(), saveAnswer);

    // The draft stays for another try; an answer of nothing clears the message.
    saveAnswer.reset();
    state->save();
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(state->feedback(), std::nullopt);

    state->cancel();
    EXPECT_EQ(cancels, 1);
}

// ---- readiness -------------------------------------------------------------------

TEST_F(ImprovementTargetEditorStateTest, AReadinessResultIsShownOnlyForTheSettingsItChecked)
{
    make(runtimeTarget());
    // Check 0 starts here. The test numbers the checks in the order they start, and finishCheck()
    // picks one by that number.
    state->recheckReadiness();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checked[0], execution());
    EXPECT_TRUE(state->readinessBusy());
    EXPECT_FALSE(state->canCheckReadiness());
    EXPECT_EQ(state->readinessButtonTitle(), QStringLiteral("Checking local readiness\u2026"));
    state->recheckReadiness();  // the busy button does not answer
    EXPECT_EQ(checks.size(), 1u);

    // Name and the enabled flag are no execution settings.
    state->setName(QStringLiteral("Renamed"));
    state->setEnabled(false);
    // The edits since the start touched no execution setting, so this result still describes the
    // current settings and is shown.
    finishCheck(0, State::kInstalled);
    EXPECT_FALSE(state->readinessBusy());
    EXPECT_EQ(state->readiness(), State::kInstalled);
    EXPECT_EQ(state->readinessButtonTitle(), QStringLiteral("Recheck local readiness"));

    // An execution edit ends the running check; its late result never shows.
    state->recheckReadiness();
    state->setModel(QStringLiteral("gpt-5-mini"));
    EXPECT_FALSE(state->readinessBusy());
    EXPECT_TRUE(state->canCheckReadiness());
    EXPECT_EQ(state->readiness(), State::kConfigurationChanged);
    // Check 1 was started for the former model, so its result must not replace the notice that the
    // configuration changed.
    finishCheck(1, State::kNativeUnavailable);
    EXPECT_EQ(state->readiness(), State::kConfigurationChanged);

    // A newer check wins over an older one still out, whatever order they end in.
    state->recheckReadiness();
    // This edit makes check 2 outdated and frees the button, so check 3 can start while 2 is still
    // out.
    state->setModel(QStringLiteral("gpt-5"));
    state->recheckReadiness();
    // The newer check ends first. If results were taken simply in the order they arrive, check 2
    // would overwrite it on the next line.
    finishCheck(3, State::kInstalled);
    finishCheck(2, State::kNativeUnavailable);
    EXPECT_EQ(state->readiness(), State::kInstalled);

    // A sheet that went away takes nothing more.
    state->recheckReadiness();
    // Check 4 is dropped without a notice; the text from check 3 stays as it was.
    state->sheetDisappeared();
    finishCheck(4, State::kNativeUnavailable);
    EXPECT_EQ(state->readiness(), State::kInstalled);

    // The state itself may be gone when a result arrives.
    make(runtimeTarget());
    state->recheckReadiness();
    state.reset();
    // The index is 5 because make() kept the earlier checks. There is no state left to look at:
    // the test is that resuming the task does not touch the destroyed object.
    finishCheck(5, State::kInstalled);
}

// Lays out the folder tree that the bundled runtime check expects, a manifest and an interpreter
// under QuirnRuntime, so that each case can vary the settings alone. It uses real files because
// localReadiness() looks at the disk.
class LocalReadinessTest : public test::TemporaryHomeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = test::realPath(dir.path());
        resources = root + QStringLiteral("/Resources");
        const QString runtime = resources + QStringLiteral("/QuirnRuntime");
        ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/python/bin")));
        const QString manifest = runtime + QStringLiteral("/runtime-manifest.json");
        test::writeFile(manifest, QByteArray::fromStdString(test::quirnManifest().dump()));
        test::backdate(manifest);
        const QString interpreter = runtime + QStringLiteral("/python/bin/python3");
        // A stub script, marked executable, that stands in for the interpreter and simply exits
        // with 0.
        test::writeFile(interpreter, "#!/bin/sh\nexit 0\n", 0755);
        test::backdate(interpreter);
    }

    // Leaves the external path empty unless a case gives one, which is itself one of the cases.
    static ImprovementExecutionSettings settings(Runtime runtime, const QString& cli, std::optional<QString> native,
                                                 const QString& external = {})
    {
        ImprovementExecutionSettings s{.backend = Backend::Quirn, .executablePath = external, .cli = cli, .model = {}};
        s.runtime = runtime;
        s.nativeExecutablePath = std::move(native);
        return s;
    }

    QTemporaryDir dir;
    QString root;
    QString resources;
};

TEST_F(LocalReadinessTest, NamesWhatIsMissingOrThatTheToolsAreInstalled)
{
    // An existing executable from the fixtures, used both as an external Quirn and as a native
    // tool, since the check only has to find it.
    const QString tool = test::fixture("reply");
    struct Case {
        const char* name;
        ImprovementExecutionSettings settings;
        // When false, the check is pointed at a resources folder that was never created.
        bool withResources;
        QString expected;
    };
    // The external cases depend only on the path: a relative one is treated as missing, and an
    // absolute executable is enough even without resources. For the bundled runtime the runtime is
    // judged before the tool, so a valid tool does not hide a missing runtime. The same executable
    // that satisfies claude does not satisfy grok, so a configured path alone is not enough for
    // each tool.
    const Case cases[] = {
        {"external, empty path", settings(Runtime::External, QStringLiteral("codex"), std::nullopt), true,
         guidance(QuirnSetupError::ExternalMissing)},
        {"external, relative path", settings(Runtime::External, QStringLiteral("codex"), std::nullopt,
                                             QStringLiteral("bin/quirn")),
         true, guidance(QuirnSetupError::ExternalMissing)},
        {"external executable", settings(Runtime::External, QStringLiteral("grok"), std::nullopt, tool), false,
         State::kExternalAvailable},
        {"bundled runtime missing", settings(Runtime::Bundled, QStringLiteral("codex"), tool), false,
         guidance(QuirnSetupError::RuntimeInvalid)},
        {"tool found", settings(Runtime::Bundled, QStringLiteral("claude"), tool), true, State::kInstalled},
        {"configured tool missing", settings(Runtime::Bundled, QStringLiteral("codex"), root + QStringLiteral("/no")),
         true, State::kNativeUnavailable},
        {"a tool the lookup cannot resolve", settings(Runtime::Bundled, QStringLiteral("grok"), tool), true,
         State::kNativeUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(State::localReadiness(c.settings,
                                        c.withResources ? std::optional(resources)
                                                        : std::optional(root + QStringLiteral("/none")),
                                        root + QStringLiteral("/config")),
                  c.expected);
    }
}

TEST_F(LocalReadinessTest, TheApplicationsCheckRunsOffTheMainThreadAndAnswersOnIt)
{
    // Uses the application's own operations instead of the fakes. The relative path gives a known
    // answer without needing any installed tool.
    QCoro::Task<QString> task = State::Operations::runtime().checkReadiness(
        settings(Runtime::External, QStringLiteral("codex"), std::nullopt, QStringLiteral("quirn")));
    // The answer comes back through this thread's event loop, so the loop has to run until the
    // task is ready.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }));
    EXPECT_EQ(QCoro::waitFor(task), guidance(QuirnSetupError::ExternalMissing));
}

// ---- project choice and grant ----------------------------------------------------------

TEST_F(ImprovementTargetEditorStateTest, ChoosingAProjectNeedsNativeExecutionAndWrites)
{
    ImprovementTargetPreference target = runtimeTarget();
    // Everything else in the target is ready for a project; native execution alone is missing.
    target.execution.executionMode.reset();
    make(target);
    EXPECT_FALSE(state->canChooseProject());
    // Called past its disabled button, it still stops before asking for consent.
    state->chooseProject();
    EXPECT_TRUE(consents.empty());
    state->setNativeExecution(true);
    EXPECT_TRUE(state->canChooseProject());
    writeProtected = true;
    EXPECT_FALSE(state->canChooseProject());
    EXPECT_EQ(state->chooseProjectTitle(), QStringLiteral("Choose Project\u2026"));
}

TEST_F(ImprovementTargetEditorStateTest, TheConsentNamesTheToolTheFolderItsScopeAndWhereTheGrantGoes)
{
    make(runtimeTarget());
    // Refusing lets the test read the dialog's text without starting a grant.
    consentAnswer = false;
    state->chooseProject();
    ASSERT_EQ(consents.size(), 1u);
    EXPECT_EQ(consents[0].message, QStringLiteral("Allow codex to use this project through Quirn?"));
    EXPECT_EQ(consents[0].informativeText,
              project + QStringLiteral("\n\n") + State::kNativeConsequences +
                  QStringLiteral("\nThis saves a project grant only in Scrivlet\u2019s private Quirn configuration."));

    // The home folder itself, on the external runtime.
    state->setRuntime(Runtime::External);
    // Changing the runtime has just dropped native execution, and without it no project could be
    // chosen.
    state->setNativeExecution(true);
    // The same path as homeDirectory, which adds the extra line about the whole home folder.
    chosenFolder = test::realPath(folders.path());
    state->chooseProject();
    ASSERT_EQ(consents.size(), 2u);
    EXPECT_EQ(consents[1].informativeText,
              *chosenFolder +
                  QStringLiteral("\nThis selects your entire home folder; choose a narrower project when possible.\n\n") +
                  State::kNativeConsequences +
                  QStringLiteral("\nExternal Quirn must already allow this project. This selection does not change "
                                 "its configuration."));

    // Refused consent changes nothing and grants nothing.
    EXPECT_EQ(execution().projectDirectory, std::nullopt);
    // The project is absent because the runtime change cleared it, and neither refusal put one in
    // its place.
    EXPECT_TRUE(enrolled.empty());
    EXPECT_EQ(state->feedback(), std::nullopt);
}

TEST_F(ImprovementTargetEditorStateTest, ARunEndsQuietlyWhenNothingUsableWasChosenOrTheSelectionMovedMeanwhile)
{
    // Each case spoils the run at a different point. Those that fail before the dialog ask
    // nothing; the others change something while the dialog is open, which proves that the editor
    // looks at the settings, the folder and the write protection again after the answer.
    struct Case {
        const char* name;
        std::function<void(ImprovementTargetEditorStateTest&)> arrange;
        bool asksConsent;
    };
    const Case cases[] = {
        {"panel cancelled", [](auto& t) { t.chosenFolder.reset(); }, false},
        {"folder cannot be pinned", [](auto& t) { t.chosenFolder = t.project + QStringLiteral("/missing"); }, false},
        {"consent refused", [](auto& t) { t.consentAnswer = false; }, true},
        {"settings edited during consent",
         [](auto& t) { t.duringConsent = [&t] { t.state->setModel(QStringLiteral("gpt-5-mini")); }; }, true},
        {"folder replaced during consent",
         [](auto& t) {
             // The new folder has the same path but is a different one on disk. Comparing paths
             // would not notice this; the editor has to compare with the folder it pinned before
             // asking.
             t.duringConsent = [&t] {
                 ASSERT_TRUE(QDir().rename(t.project, t.project + QStringLiteral("-old")));
                 ASSERT_TRUE(QDir().mkpath(t.project));
             };
         },
         true},
        {"settings write-protected during consent", [](auto& t) { t.duringConsent = [&t] { t.writeProtected = true; }; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the replaced-folder case leaves behind. On the other passes there is no such
        // folder, and Qt counts removing a missing one as success.
        ASSERT_TRUE(QDir(project + QStringLiteral("-old")).removeRecursively());
        chosenFolder = project;
        consentAnswer = true;
        duringConsent = {};
        writeProtected = false;
        consents.clear();
        make(runtimeTarget());
        const PaletteTargetDraft before = state->draft();
        const auto feedbackBefore = state->feedback();
        c.arrange(*this);
        state->chooseProject();
        EXPECT_EQ(consents.size(), c.asksConsent ? 1u : 0u);
        // Only the project is compared, since one of the cases edits the model on purpose.
        EXPECT_EQ(state->draft().execution.projectDirectory, before.execution.projectDirectory);
        EXPECT_FALSE(state->projectSetupBusy());
        EXPECT_EQ(state->feedback(), feedbackBefore);
        EXPECT_TRUE(enrolled.empty());
    }
}

TEST_F(ImprovementTargetEditorStateTest, OnTheExternalRuntimeConsentKeepsTheFolderAtOnceWithoutAGrant)
{
    // The target starts with another project, /srv/project, so the chosen folder is seen to
    // replace it.
    make(runtimeTarget(Runtime::External));
    saveAnswer = QStringLiteral("earlier");
    state->save();
    // A check is left running so that the folder choice can make it outdated.
    state->recheckReadiness();
    state->chooseProject();
    EXPECT_EQ(execution().projectDirectory, project);
    EXPECT_FALSE(state->projectSetupBusy());
    EXPECT_TRUE(enrolled.empty());
    // A message from an earlier save survives, because no grant runs here that would clear it.
    EXPECT_EQ(state->feedback(), QStringLiteral("earlier"));
    EXPECT_EQ(state->readiness(), State::kConfigurationChanged);
    EXPECT_FALSE(state->readinessBusy());
    // The kept folder is an execution setting like any other, so the check started before it no
    // longer counts.
    finishCheck(0, State::kInstalled);
    EXPECT_EQ(state->readiness(), State::kConfigurationChanged);
}

TEST_F(ImprovementTargetEditorStateTest, TheGrantsAnswerBecomesTheMessageAndOnlyASuccessKeepsTheFolder)
{
    // A grant's outcome with the message it gives and whether the folder is kept. The message can
    // say that a permission was saved although the folder is not kept.
    struct Case {
        const char* name;
        EnrollOutcome outcome;
        QString feedback;
        bool keepsFolder;
    };
    // Both allowed answers keep the folder, even when the grant was there already and nothing new
    // was saved. A failed answer is worded by grantSaved, so the user learns whether a grant was
    // left behind. A setup error brings its own guidance, while a cancelled run, a protocol error
    // and a missing answer all say that the outcome is unknown.
    const Case cases[] = {
        {"allowed", answer(QStringLiteral("allowed"), true), State::kPermissionSaved, true},
        {"already allowed", answer(QStringLiteral("already_allowed"), false), State::kPermissionVerified, true},
        {"failed after saving", answer(QStringLiteral("failed"), true), State::kGrantSavedThenFailed, false},
        {"failed", answer(QStringLiteral("failed"), false), State::kGrantNotSaved, false},
        {"setup error", std::unexpected(EnrollFailure(QuirnSetupError::NativeMissing)),
         guidance(QuirnSetupError::NativeMissing), false},
        {"cancelled", std::unexpected(EnrollFailure(CancellationError{})), guidance(QuirnSetupError::OutcomeUnknown),
         false},
        {"protocol error", std::unexpected(EnrollFailure(QuirnProtocolError::invalidResponse())),
         guidance(QuirnSetupError::OutcomeUnknown), false},
        {"no answer", std::optional<QuirnAllowResult>(), guidance(QuirnSetupError::OutcomeUnknown), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImprovementTargetPreference target = runtimeTarget();
        // Starting without a project makes the cases distinct at the end: the chosen folder after
        // a success, nothing after a failure.
        target.execution.projectDirectory.reset();
        make(target);
        saveAnswer = QStringLiteral("earlier");
        state->save();
        // make() does not clear this list, so entries from the previous case would upset the count
        // below.
        enrolled.clear();
        state->chooseProject();
        ASSERT_EQ(enrolled.size(), 1u);
        // The project is not yet in the draft while the grant is pending; the folder travels
        // beside the settings and is stored only after a success.
        EXPECT_EQ(enrolled[0].first, execution());
        EXPECT_EQ(enrolled[0].second.path, project);

        // While it runs: no message, no Save, no second run.
        EXPECT_TRUE(state->projectSetupBusy());
        // The message from the earlier save is cleared when the grant starts, so it cannot be
        // taken for the grant's answer.
        EXPECT_EQ(state->feedback(), std::nullopt);
        EXPECT_EQ(state->chooseProjectTitle(), QStringLiteral("Saving permission\u2026"));
        EXPECT_FALSE(state->canSave());
        EXPECT_FALSE(state->canChooseProject());
        state->chooseProject();
        // Still the one consent from the first call: the second stopped before its dialog.
        EXPECT_EQ(consents.size(), 1u);
        consents.clear();

        finishGrant(c.outcome);
        EXPECT_FALSE(state->projectSetupBusy());
        EXPECT_TRUE(state->canSave());
        EXPECT_EQ(state->feedback(), c.feedback);
        EXPECT_EQ(execution().projectDirectory, c.keepsFolder ? std::optional(project) : std::nullopt);
        // A kept folder changes the execution settings and so outdates the readiness text. A
        // failed grant changes no setting and leaves the text of a new editor.
        EXPECT_EQ(state->readiness(), c.keepsFolder ? State::kConfigurationChanged : State::kReadinessUnchecked);
    }
}

TEST_F(ImprovementTargetEditorStateTest, AGrantThatOutlivedItsSelectionIsReportedButNotUsed)
{
    // Changes made while a grant is pending: an edited setting, new write protection and a closed
    // sheet. Each one makes the selection unusable even though the grant itself succeeds.
    const std::function<void(ImprovementTargetEditorStateTest&)> meanwhile[] = {
        [](auto& t) { t.state->setModel(QStringLiteral("gpt-5-mini")); },
        [](auto& t) { t.writeProtected = true; },
        [](auto& t) { t.state->sheetDisappeared(); },
    };
    for (const auto& change : meanwhile) {
        writeProtected = false;
        make(runtimeTarget());
        // The target's own /srv/project, which has to survive because the chosen folder may no
        // longer replace it.
        const auto before = execution().projectDirectory;
        state->chooseProject();
        change(*this);
        // The runtime did save the grant, so the editor must not stay silent; it reports that the
        // selection changed instead of reporting a plain success.
        finishGrant(answer(QStringLiteral("allowed"), true));
        EXPECT_EQ(state->feedback(), State::kSelectionChanged);
        EXPECT_FALSE(state->projectSetupBusy());
        EXPECT_EQ(execution().projectDirectory, before);
    }

    // A failure is reported as it is, whatever changed meanwhile.
    writeProtected = false;
    make(runtimeTarget());
    state->chooseProject();
    state->setModel(QStringLiteral("gpt-5-mini"));
    finishGrant(answer(QStringLiteral("failed"), false));
    // The model was edited here as well, but the failure takes precedence over the message about a
    // changed selection.
    EXPECT_EQ(state->feedback(), State::kGrantNotSaved);

    // The sheet's state may be gone by the time the runtime answers.
    state->chooseProject();
    // The finished failure above ended the busy state, so this second grant could start; now its
    // owner is destroyed while it is pending.
    state.reset();
    // As with the late readiness check, there is nothing left to compare: resuming must simply not
    // reach into the destroyed state.
    finishGrant(answer(QStringLiteral("allowed"), true));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
