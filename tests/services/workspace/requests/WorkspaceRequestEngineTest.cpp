/*
 * Checks how the request engine admits, records, supersedes and finishes requests, with a driver
 * that starts nothing and just writes down what it was asked to do. A test opens a workspace state
 * over a session held in a fake folder, begins a batch, then plays the driver by handing events to
 * admitWorkspaceEvent(). It compares the session's results, the screens' states, the emitted
 * effects, the toasts and the clipboard. Time comes from a fake clock and delayed work waits in a
 * manual scheduler, so a debounced save cannot pass for an immediate one. The last tests call the
 * production effect executor directly, against stores in memory.
 */
#include "services/workspace/WorkspaceState.h"

#include "database/SQLiteDatabase.h"
#include "foundation/Text.h"
#include "models/improve/ImprovementTarget.h"
#include "models/session/PromptSessionEnvelope.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/WorkspaceDriverTesting.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/HistoryStore.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using namespace WorkspaceEvents;
using Input = WorkspaceOperation::Input;
using Issue = SessionInputIssue;
using Status = SessionResultStatus;
using test::FakeDocumentFolder;

// Both paths are keys in the fake document folder, so nothing is created at these places on disk.
const QString kSessionPath = QStringLiteral("/data/current-session.json");
const QString kDraftPath = QStringLiteral("/data/local-prompt-draft.json");
// Its wording matters: the tests expect this prompt to be classified as debugging. A change of
// text here can break the checks on submissions, the Compare and Split Tests boards and the run
// records.
const QString kPrompt = QStringLiteral("Fix the crash: Traceback (most recent call last)");
// The object is wrapped in a spoken lead-in, so reading it means finding the JSON inside other
// text. The score of 97 lies above what the coach test expects to be kept, which is 90, and the
// single suggestion gives the count of one checked there.
const QString kCoachReply = QStringLiteral(
    R"(Here you go: {"score":97,"suggestions":[{"id":"a","title":"Name the file","addition":"In parser.cpp.","why":"Scope","delta":5}]})");

// Times are offsets from one fixed point, so they can be compared exactly. Sessions are created at
// 0 and the fixture's clock starts at 100, which leaves room to set the clock back between the
// two.
Date at(double seconds)
{
    return Date(800'000'000.0 + seconds);
}

// Each call makes a new token, so two calls give inputs that can share a batch, while copying one
// input would repeat its token. The executable reference is the same for the same provider on each
// call, which lets a test rebuild it for a comparison. The ID must name a known provider, as the
// lookup is dereferenced unchecked.
Input providerInput(const QString& providerID, const QString& prompt = kPrompt)
{
    return WorkspaceOperation::ProviderInput{*Provider::byID(providerID),
                                             ExecutableReference{QStringLiteral("/tools/") + providerID, at(-50), 42},
                                             prompt, Uuid::generate()};
}

// The ID is new on each call even when name and text are the defaults. A test that wants to find
// its instruction again has to keep the returned value.
SessionInstructionSnapshot instruction(const QString& name = QStringLiteral("Clarify"),
                                       const QString& text = QStringLiteral("Be clear."))
{
    return SessionInstructionSnapshot{Uuid::generate(), name, text};
}

// A default argument is evaluated at each call, so two calls without arguments carry two different
// instruction IDs.
Input improvementInput(SessionInstructionSnapshot snapshot = instruction())
{
    return WorkspaceOperation::ImprovementInput{std::move(snapshot)};
}

QString repeated(const QString& piece, qsizetype times)
{
    return piece.repeated(times);
}

// One effect as a comparable line.
std::string describe(const WorkspaceEffect& effect)
{
    using namespace WorkspaceEffects;
    // Each branch builds a line of the effect's kind and the fields worth comparing, such as
    // "run:claude:run:ok:250" for provider, source, outcome and milliseconds. The tests compare
    // whole vectors of these lines, so a missing, extra or reordered effect shows up as well.
    if (const auto* copy = std::get_if<Clipboard>(&effect)) {
        return "clipboard:" + copy->text.toStdString();
    }
    if (const auto* copy = std::get_if<AutomaticClipboard>(&effect)) {
        // The first 40 characters are enough to recognise the text and keep a failure readable
        // when a test copies a very long output.
        return "automaticClipboard:" + copy->text.left(40).toStdString();
    }
    if (const auto* history = std::get_if<ImprovementHistory>(&effect)) {
        return "history:" + history->text.toStdString() + ":" + std::to_string(history->durationMs);
    }
    if (const auto* run = std::get_if<ProviderRun>(&effect)) {
        return "run:" + run->record.providerID.toStdString() + ":" + run->record.source.toStdString() + ":"
            + (run->record.succeeded ? "ok" : "failed") + ":" + std::to_string(run->record.durationMs);
    }
    // The name is qualified because the surrounding namespace has a ProviderHealth of its own, and
    // the using directive above would make the bare name ambiguous.
    if (const auto* health = std::get_if<WorkspaceEffects::ProviderHealth>(&effect)) {
        return "health:" + health->providerID.toStdString() + ":"
            + (health->health == WorkspaceProviderHealth::Healthy ? "healthy" : "authExpired");
    }
    return "verdict";
}

// Holds what the workspace state borrows and the logs its callbacks write to. The clock, broker,
// registry, runner and logs last for the whole test, while open() replaces the state, the session
// store and the draft store.
class WorkspaceRequestEngineTest : public ::testing::Test {
protected:
    struct Started {
        WorkspaceOperation operation;
        WorkspaceRequestDriver::EventSink sink;
    };

    // The verdict database lives in memory and the settings file in a temporary folder. The broker
    // gets the same clock and scheduler as the other parts, so its delayed work also waits for the
    // test.
    WorkspaceRequestEngineTest()
    {
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        auto database = SQLiteDatabase::open(QStringLiteral(":memory:"));
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt,
                                                  clock);
        auto pasteboardMade = std::make_unique<test::FakePasteboard>();
        // Kept before the move, so that tests can read the text, refuse writes or play another
        // application while the broker owns the object.
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<test::FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    // The state is released before the two stores it points to. Draining posted events in the body
    // lets them run while the clock, scheduler and logs still exist, since members are destroyed
    // after the body ends.
    ~WorkspaceRequestEngineTest() override
    {
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        test::drainPostedEvents();
    }

    // The state over a session holding `text`, a recording driver and
    // executor, and the broker unless told otherwise.
    WorkspaceState& open(const std::optional<QString>& text = kPrompt, std::uint64_t generation = 1,
                         WorkspaceStateOptions options = {}, bool withBroker = true)
    {
        // The previous stores finish their writes before the file is replaced.
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        std::optional<PromptSession> session;
        if (text) {
            auto created = PromptSession::create(*text, SessionProvenance::typed(), Uuid::generate(), at(0));
            EXPECT_TRUE(created);
            session = *created;
        }
        // The session reaches the state the way a saved one does: an envelope is put in the fake
        // folder and the store reads it. Without text the envelope holds no session, which is how
        // a test gets a state with none. The generation is written along with it, so a test can
        // begin at the highest one.
        folder.put(kSessionPath, PromptSessionEnvelope(session, generation).boundedData()->data);
        sessionStore = std::make_unique<PromptSessionStore>(kSessionPath, folder.operations<SessionFileOperations>(),
                                                            StorageHealth::Mode::Persistent, &scheduler,
                                                            std::function<void(std::function<void()>)>(), &clock);
        draftStore = std::make_unique<LocalPromptDraftStore>(kDraftPath, folder.operations<DraftFileOperations>(),
                                                             StorageHealth::Mode::Persistent, &scheduler);
        options.sessionStore = sessionStore.get();
        options.localPromptDraftStore = draftStore.get();
        // Starts and cancels go into one list, so a test can check their order relative to each
        // other. Nothing finishes by itself: a request stays running until the test admits an
        // event for it or has it superseded, cancelled or stopped.
        options.workspaceDriver = WorkspaceRequestDriver{
            .start =
                [this](const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink sink) {
                    calls.push_back("start " + operation.requestID.upperText().toStdString());
                    started.push_back(Started{operation, std::move(sink)});
                },
            .cancel =
                [this](const Uuid& requestID) { calls.push_back("cancel " + requestID.upperText().toStdString()); },
        };
        // A test that brings its own executor keeps it, for instance to look at the effect objects
        // themselves in place of their text lines.
        if (!options.workspaceEffects) {
            options.workspaceEffects = [this](const WorkspaceEffect& effect) { effects.push_back(describe(effect)); };
        }
        if (withBroker) {
            options.clipboardBroker = broker.get();
        }
        options.clock = &clock;
        // The callbacks append to logs that outlive this state. A test that opens several states
        // in a loop therefore has to clear whichever logs it compares.
        state = std::make_unique<WorkspaceState>(
            registry, runner, *verdicts, *settings,
            WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind, double) { toasts << message; }},
            std::move(options));
        return *state;
    }

    // Starts a batch that must be admitted.
    QList<WorkspaceOperation> begin(SessionAction action, const QList<Input>& inputs, const QList<Uuid>& superseding = {})
    {
        // A refusal is reported as a test failure with its reason and gives an empty list, so the
        // error is not dereferenced as if it were a batch.
        auto operations = state->requests().beginWorkspaceRequests(action, inputs, superseding);
        EXPECT_TRUE(operations) << "refused with " << (operations ? "" : rawValue(operations.error()).toStdString());
        return operations ? *operations : QList<WorkspaceOperation>();
    }

    // Adds one target and selects it in the same update, so there is no moment when the selection
    // names a target that is not there. An Improve is refused when the selection resolves to
    // nothing, which is why tests call this before starting one.
    void selectImproveTarget()
    {
        ImprovementTargetPreference record;
        record.id = Uuid::generate();
        record.name = QStringLiteral("Codex");
        record.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        record.execution.cli = QStringLiteral("codex");
        record.execution.model = QStringLiteral("gpt-5");
        record.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
        settings->updateSettings([&](AppSettings& value) {
            value.improvementTargets = QList<ImprovementTargetPreference>{record};
            value.selectedImprovementTargetID = record.id;
        });
        // Confirms that the selected ID resolves to a target. If it did not, later refusals would
        // look like faults in the request under test.
        ASSERT_TRUE(settings->selectedImprovementTarget());
    }

    // Searches the live session, not the stored file, and returns a copy, so a value taken before
    // an event still shows the old state afterwards. No session and an unknown ID both give
    // nullopt.
    std::optional<SessionResult> result(const Uuid& requestID) const
    {
        if (!state->session()) {
            return std::nullopt;
        }
        for (const SessionResult& found : state->session()->results) {
            if (found.requestID == requestID) {
                return found;
            }
        }
        return std::nullopt;
    }

    // Gives the prompt a new edit revision, as typing does.
    void editPrompt(const QString& text = QStringLiteral("An edited prompt"))
    {
        // Edits a copy and commits it as the state's session. Requests already running keep the
        // submission they were started with, so from here on their revision differs from the
        // session's, and this is the difference the effect tests rely on.
        PromptSession edited = *state->session();
        ASSERT_TRUE(edited.edit(text, clock.now()));
        WorkspaceStateTesting::commit(*state, std::move(edited));
    }

    // Reads the bytes in the fake folder and not the store's memory. A missing file and one that
    // does not decode both count as nothing stored.
    std::optional<PromptSessionEnvelope> storedSession() const
    {
        const auto bytes = folder.file(kSessionPath);
        if (!bytes) {
            return std::nullopt;
        }
        const auto decoded = PromptSessionEnvelope::decode(*bytes);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }

    // Waits for the session store's writer, never for a debounce.
    bool storedSoon(const std::function<bool(const PromptSession&)>& holds)
    {
        // Turning the event loop does not advance the manual scheduler, so a save that waits for
        // its debounce cannot be seen here. A true result therefore means the save was requested
        // at once; the five seconds are real time for the writer to finish.
        return test::runEventLoopUntil(
            [&] {
                const auto stored = storedSession();
                return stored && stored->session && holds(*stored->session);
            },
            5s);
    }

    // The order of the members matters on destruction, which runs backwards: the scheduler refers
    // to the clock, the stores to both, and the state to nearly everything above it.
    test::FakeClock clock{at(100)};
    test::ManualScheduler scheduler{clock};
    QTemporaryDir home;
    FakeDocumentFolder folder;
    std::unique_ptr<SettingsStore> settings;
    ProviderRegistry registry{QStringList(), [](const QStringList&) {}, [] { return QString(); }};
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    test::FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<PromptSessionStore> sessionStore;
    std::unique_ptr<LocalPromptDraftStore> draftStore;
    std::unique_ptr<WorkspaceState> state;
    std::vector<Started> started;
    std::vector<std::string> calls;
    std::vector<std::string> effects;
    QStringList toasts;
};

// ---- starting requests ----

TEST_F(WorkspaceRequestEngineTest, ABatchIsAdmittedOnlyWithinItsLimits)
{
    // The twin names another provider but takes over the first one's token. Compare also refuses a
    // provider named twice, so with one provider in both inputs the test could not tell which rule
    // had refused the batch.
    const Input sameToken = providerInput(QStringLiteral("claude"));
    Input twin = providerInput(QStringLiteral("codex"));
    std::get<WorkspaceOperation::ProviderInput>(twin).token = std::get<WorkspaceOperation::ProviderInput>(sameToken).token;
    // 262,144 is 256 × 1024, and each letter is one byte in UTF-8, so appending a single letter
    // later gives a prompt exactly one byte too long. The 65,537 letters on the next line are 64 ×
    // 1024 plus one.
    const QString atLimit = repeated(QStringLiteral("a"), 262'144);
    const QString contextOver = repeated(QStringLiteral("n"), 65'537);
    QList<Input> eight;
    // Each input is built anew for its own token. Copies of one input would be refused for the
    // shared token before the count of eight could be tested.
    for (int index = 0; index < 8; ++index) {
        eight.append(providerInput(QStringLiteral("claude")));
    }
    QList<Input> nine = eight;
    nine.append(providerInput(QStringLiteral("claude")));

    // An empty refusal means that the batch has to be admitted.
    struct Case {
        const char* why;
        QString text;  // the session's editable text
        SessionAction action;
        QList<Input> inputs;
        std::optional<Issue> refusal;
    };
    const Input claude = providerInput(QStringLiteral("claude"));
    // Limits come in pairs where both sides matter: eight inputs pass and nine fail, 262,144 bytes
    // pass and one more fails. The first case keeps a valid input but makes the session text
    // blank, which shows that the session's own text is judged too; its line separator U+2028
    // counts as blank. A repeated provider is refused for Compare but admitted for Split Tests,
    // where the two slots may hold the same tool.
    const std::vector<Case> cases = {
        {"a blank prompt, whatever the inputs hold", QStringLiteral(" \n\t\u2028 "), SessionAction::Run, {claude},
         Issue::InvalidRecords},
        {"no input", kPrompt, SessionAction::Run, {}, Issue::InvalidRecords},
        {"eight inputs", kPrompt, SessionAction::Run, eight, std::nullopt},
        {"nine inputs", kPrompt, SessionAction::Run, nine, Issue::InvalidRecords},
        {"a blank provider prompt", kPrompt, SessionAction::Run, {providerInput(QStringLiteral("claude"), QStringLiteral(" \n"))},
         Issue::InvalidRecords},
        {"a prompt at the limit", kPrompt, SessionAction::Run, {providerInput(QStringLiteral("claude"), atLimit)},
         std::nullopt},
        {"a prompt one byte over", kPrompt, SessionAction::Run,
         {providerInput(QStringLiteral("claude"), atLimit + QStringLiteral("a"))}, Issue::PromptTooLarge},
        {"an instruction name over its limit", kPrompt, SessionAction::Improve,
         {improvementInput(instruction(contextOver))}, Issue::ContextTooLarge},
        {"an instruction text over its limit", kPrompt, SessionAction::Improve,
         {improvementInput(instruction(QStringLiteral("Clarify"), contextOver))}, Issue::ContextTooLarge},
        {"two Improve inputs", kPrompt, SessionAction::Improve, {improvementInput(), improvementInput()},
         Issue::InvalidRecords},
        {"a provider input in an Improve", kPrompt, SessionAction::Improve, {claude}, Issue::InvalidRecords},
        {"an Improve input in a Run", kPrompt, SessionAction::Run, {improvementInput()}, Issue::InvalidRecords},
        {"two inputs with one token", kPrompt, SessionAction::Compare, {sameToken, twin}, Issue::InvalidRecords},
        {"Compare naming a provider twice", kPrompt, SessionAction::Compare,
         {providerInput(QStringLiteral("claude")), providerInput(QStringLiteral("claude"))}, Issue::InvalidRecords},
        {"Split Tests with one provider in both slots", kPrompt, SessionAction::SplitTests,
         {providerInput(QStringLiteral("claude")), providerInput(QStringLiteral("claude"))}, std::nullopt},
        {"an Improve with its target selected", kPrompt, SessionAction::Improve, {improvementInput()}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        started.clear();
        open(test.text);
        // The target is selected in each case, including the ones that do not need it. A refused
        // Improve is then refused for the reason listed and not for lack of a target.
        selectImproveTarget();
        // The copy and the generation are taken after opening and before the batch, so a refusal
        // can be shown to leave the session exactly as it was.
        const PromptSession before = *state->session();
        const std::uint64_t generation = state->sessionGeneration();

        const auto operations = state->requests().beginWorkspaceRequests(test.action, test.inputs, {});
        if (test.refusal) {
            ASSERT_FALSE(operations);
            EXPECT_EQ(operations.error(), *test.refusal);
            EXPECT_EQ(*state->session(), before) << "nothing recorded";
            EXPECT_EQ(state->sessionGeneration(), generation);
            EXPECT_TRUE(state->requests().workspaceRequests().empty());
            EXPECT_TRUE(started.empty());
        } else {
            ASSERT_TRUE(operations);
            EXPECT_EQ(operations->size(), test.inputs.size());
            // The session starts without results, so their number must equal the number of inputs.
            EXPECT_EQ(state->session()->results.size(), test.inputs.size());
            EXPECT_EQ(started.size(), test.inputs.size());
        }
    }
}

TEST_F(WorkspaceRequestEngineTest, ARequestIsRefusedWhileTheStateAdmitsNone)
{
    // Two reports are told apart here. The caller gets InvalidRecords in each of these cases,
    // while the issue published on the state is set just for the exhausted generation.
    struct Case {
        const char* why;
        std::function<void()> arrange;
        SessionAction action;
        std::optional<Issue> publishedIssue;
    };
    const std::vector<Case> cases = {
        {"terminating", [this] { open(); state->prepareForTermination(); }, SessionAction::Run, std::nullopt},
        {"no session", [this] { open(std::nullopt); }, SessionAction::Run, std::nullopt},
        {"the generation at its end", [this] { open(kPrompt, WorkspaceState::kMaximumGeneration); }, SessionAction::Run,
         Issue::RevisionExhausted},
        {"Improve with a target that names none", [this] {
             open();
             // The selected ID is freshly generated and matches no entry in the list of targets,
             // so the selection names something that cannot be resolved.
             settings->updateSettings([](AppSettings& value) { value.selectedImprovementTargetID = Uuid::generate(); });
         },
         SessionAction::Improve, std::nullopt},
        {"the local prompt sheet shown", [this] {
             open();
             const Recipe saved = *Recipe::create(Uuid::generate(), QStringLiteral("Saved"), false, at(0), at(0));
             const RecipeRevision source = *RecipeRevision::create(
                 Uuid::generate(), saved.id, 1, QStringLiteral("Saved text"), 1, RecipeContentKind::LiteralPrompt,
                 std::nullopt, std::nullopt, at(0));
             // Opening the editor with a saved revision and then resuming its draft brings up the
             // sheet. While it is shown, a Run is refused although the session and the input are
             // both valid.
             ASSERT_TRUE(state->localPromptEditor().open({saved, source}));
             ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
         },
         SessionAction::Run, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        started.clear();
        test.arrange();
        const Input input =
            test.action == SessionAction::Improve ? improvementInput() : providerInput(QStringLiteral("claude"));
        const auto operations = state->requests().beginWorkspaceRequests(test.action, {input}, {});
        ASSERT_FALSE(operations);
        EXPECT_EQ(operations.error(), Issue::InvalidRecords);
        EXPECT_EQ(state->sessionInputIssue(), test.publishedIssue);
        EXPECT_TRUE(state->requests().workspaceRequests().empty());
        EXPECT_TRUE(started.empty());
    }
}

TEST_F(WorkspaceRequestEngineTest, AnAdmittedBatchIsRecordedSavedAtOnceRegisteredAndStarted)
{
    open();
    // The inputs hold a prompt that differs from the session's text, so the check on the
    // submission can tell which of the two was recorded.
    const Input claude = providerInput(QStringLiteral("claude"), QStringLiteral("the execution prompt"));
    const Input codex = providerInput(QStringLiteral("codex"), QStringLiteral("the execution prompt"));
    const QList<WorkspaceOperation> operations = begin(SessionAction::Compare, {claude, codex});
    ASSERT_EQ(operations.size(), 2);

    const PromptSession& session = *state->session();
    EXPECT_EQ(session.originalText, kPrompt) << "the first submission fixes the original";
    ASSERT_EQ(session.submissions.size(), 1);
    // Both requests share this one submission, which is stored once and also carried inside each
    // operation.
    const SessionSubmission& submission = session.submissions.front();
    EXPECT_EQ(submission.text, kPrompt) << "the editable text, not the inputs' prompts";
    EXPECT_EQ(submission.action, SessionAction::Compare);
    EXPECT_EQ(submission.taskClassification, QStringLiteral("debugging"));
    EXPECT_EQ(submission.editRevision, session.editRevision);
    // The fake clock has not moved since the fixture was built, so this is its starting time. The
    // running results below take over the same moment.
    EXPECT_EQ(submission.createdAt, at(100));
    for (qsizetype index = 0; index < operations.size(); ++index) {
        const WorkspaceOperation& operation = operations[index];
        EXPECT_EQ(operation.submission, submission);
        EXPECT_EQ(operation.input, (index == 0 ? claude : codex));
        EXPECT_FALSE(operation.improvementConfiguration);
        // Results follow the order of the inputs, so the same index finds the operation, its
        // result and the driver's start.
        const SessionResult& running = session.results[index];
        EXPECT_EQ(running.requestID, operation.requestID);
        EXPECT_EQ(running.status, Status::Running);
        EXPECT_EQ(running.provider, operation.provider());
        EXPECT_EQ(running.createdAt, submission.createdAt);
        EXPECT_TRUE(running.output.isEmpty());
        EXPECT_TRUE(state->requests().workspaceRequests().contains(operation.requestID));
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[index].operation, operation) << "started in input order";
    }
    EXPECT_TRUE(state->requests().automaticClipboardTickets().empty()) << "only a Run takes a ticket";
    // Both running results must already be in the file, although the scheduler holding the
    // debounce has not been advanced.
    EXPECT_TRUE(storedSoon([&](const PromptSession& stored) { return stored.results.size() == 2; }))
        << "saved without waiting for the debounce";

    // A later submission keeps the original text.
    editPrompt(QStringLiteral("Write a haiku"));
    begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))});
    EXPECT_EQ(state->session()->originalText, kPrompt);
    // The classification belongs to the submission: the new wording gives writing, while the first
    // submission had debugging. The newest submission is the last in the list.
    EXPECT_EQ(state->session()->submissions.last().taskClassification, QStringLiteral("writing"));
}

// Two IDs are followed here: the one whose candidate is on screen and the one that is running.
// They are equal for the first Improve and part when a second one starts after the first has
// completed.
TEST_F(WorkspaceRequestEngineTest, AnImproveCarriesItsInstructionAndTargetAndKeepsACompletedCandidateShown)
{
    open();
    selectImproveTarget();
    const SessionInstructionSnapshot clarify = instruction();
    const QList<WorkspaceOperation> first = begin(SessionAction::Improve, {improvementInput(clarify)});
    ASSERT_EQ(first.size(), 1);
    // The operation carries the configuration of the target that was selected when the batch
    // began.
    EXPECT_EQ(first[0].improvementConfiguration, settings->selectedImprovementTarget()->configuration);
    EXPECT_EQ(state->session()->submissions.front().instruction, clarify);
    EXPECT_EQ(state->session()->lastUsedInstruction, clarify);
    EXPECT_EQ(result(first[0].requestID)->improvementMetadata,
              settings->selectedImprovementTarget()->configuration.requestedAttribution())
        << "the requested attribution shows while it runs";
    ASSERT_TRUE(result(first[0].requestID)->improvementMetadata);
    // An Improve result is attributed through its improvement metadata and has no provider
    // snapshot, unlike the results of a Run or a Compare.
    EXPECT_FALSE(result(first[0].requestID)->provider);
    EXPECT_EQ(state->improve().improveRequestID(), first[0].requestID);
    EXPECT_EQ(state->improve().liveImproveRequestID(), first[0].requestID);
    EXPECT_EQ(state->improve().improvementPhase(), RunPhase::running());

    ImprovementResult improved;
    improved.text = QStringLiteral("An improved prompt");
    // The first request has to complete before the second begins. Otherwise it would be superseded
    // as a running Improve, and no finished candidate would be left to keep on screen.
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Improved{first[0].requestID, improved, 900}));

    const QList<WorkspaceOperation> second = begin(SessionAction::Improve, {improvementInput()});
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(state->improve().improveRequestID(), first[0].requestID) << "the completed candidate stays shown";
    EXPECT_EQ(state->improve().liveImproveRequestID(), second[0].requestID);
}

TEST_F(WorkspaceRequestEngineTest, ANewBatchSupersedesTheRequestsItNames)
{
    struct Case {
        const char* why;
        SessionAction firstAction;
        SessionAction secondAction;
        bool passFirst;  // the caller names the first batch as superseded
        bool supersedes;
    };
    // An Improve replaces the running one even though its caller names nothing, while the other
    // actions replace what they are told to. The Compare followed by a Run shows the reverse: with
    // nothing named, both keep going.
    const std::vector<Case> cases = {
        {"a new Improve supersedes the running one by itself", SessionAction::Improve, SessionAction::Improve, false, true},
        {"a Run supersedes the Run its caller names", SessionAction::Run, SessionAction::Run, true, true},
        {"a Run leaves a running Compare alone", SessionAction::Compare, SessionAction::Run, false, false},
        {"a Split Test supersedes the one its caller names", SessionAction::SplitTests, SessionAction::SplitTests, true,
         true},
    };
    const auto inputFor = [](SessionAction action) {
        return action == SessionAction::Improve ? improvementInput() : providerInput(QStringLiteral("claude"));
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        open();
        selectImproveTarget();
        // After this the first batch leaves exactly one entry in the log, its start. The position
        // checks below count from there.
        calls.clear();
        const QList<WorkspaceOperation> first = begin(test.firstAction, {inputFor(test.firstAction)});
        ASSERT_EQ(first.size(), 1);
        const Uuid old = first[0].requestID;
        // Moving the clock separates the time of the cancellation from the time of creation.
        // Without it the check on completedAt would also pass if the creation time had been
        // copied.
        clock.advance(2s);
        // Notes how many driver calls had been made at each change signal. One means that just the
        // old request's start had happened; a two would mean that the cancel had already gone out
        // before the signal.
        std::vector<std::string> shownAt;
        // The connections are made after the first batch has begun, so its own signals are not
        // counted.
        QObject::connect(state.get(), &WorkspaceState::changed, [&](WorkspaceState::Field) {
            shownAt.push_back(std::to_string(calls.size()));
        });
        QObject::connect(&state->requests(), &WorkspaceRequestEngine::changed, [&](WorkspaceRequestEngine::Field) {
            shownAt.push_back(std::to_string(calls.size()));
        });
        // The old ID is named twice and joined by one that belongs to no request. The expected log
        // has a single cancel, so repeats are merged and the unknown ID neither refuses the batch
        // nor reaches the driver.
        const QList<Uuid> named = test.passFirst ? QList<Uuid>{old, old, Uuid::generate()} : QList<Uuid>{};
        const QList<WorkspaceOperation> second = begin(test.secondAction, {inputFor(test.secondAction)}, named);
        ASSERT_EQ(second.size(), 1);
        const std::string cancelOld = "cancel " + old.upperText().toStdString();
        const std::string startNew = "start " + second[0].requestID.upperText().toStdString();

        if (test.supersedes) {
            EXPECT_EQ(result(old)->status, Status::Cancelled);
            EXPECT_EQ(result(old)->completedAt, clock.now());
            EXPECT_FALSE(state->requests().workspaceRequests().contains(old));
            // The cancel of the old request comes before the start of the new one, and the list is
            // compared whole, so a second cancel would fail too.
            const std::vector<std::string> expected = {"start " + old.upperText().toStdString(), cancelOld, startNew};
            EXPECT_EQ(calls, expected) << "cancelled once, then the new request starts";
            EXPECT_FALSE(shownAt.empty());
            EXPECT_EQ(shownAt.back(), "1") << "the new state is shown before the driver cancels";
            // The driver may still report the end of a request it was told to cancel. That request
            // is no longer registered, so its event is turned away.
            EXPECT_FALSE(state->requests().admitWorkspaceEvent(Cancelled{old})) << "its late events are stale";
        } else {
            EXPECT_EQ(result(old)->status, Status::Running);
            EXPECT_TRUE(state->requests().workspaceRequests().contains(old));
        }
    }
}

TEST_F(WorkspaceRequestEngineTest, ASupersededRequestWhoseResultIsGoneRefusesTheBatch)
{
    open();
    const QList<WorkspaceOperation> first = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))});
    // Builds a mismatch on purpose: the request is still registered, but the session has lost its
    // result and submission. There is then no record that could be marked as cancelled.
    PromptSession without = *state->session();
    without.results.clear();
    without.submissions.clear();
    WorkspaceStateTesting::commit(*state, without);
    started.clear();

    // One named request that cannot be ended is enough to refuse the new batch. The old request
    // stays registered and the driver is not asked to start anything.
    const auto refused = state->requests().beginWorkspaceRequests(SessionAction::Run, {providerInput(QStringLiteral("claude"))},
                                                       {first[0].requestID});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Issue::InvalidRecords);
    EXPECT_TRUE(state->requests().workspaceRequests().contains(first[0].requestID)) << "nothing changed";
    EXPECT_TRUE(started.empty());
}

TEST_F(WorkspaceRequestEngineTest, EachActionShowsItsStartOnItsScreen)
{
    // The check receives the state and the operations, because the screens are compared with
    // request and submission IDs that exist only once the batch has begun.
    struct Case {
        SessionAction action;
        QList<Input> inputs;
        std::function<void(const WorkspaceState&, const QList<WorkspaceOperation>&)> check;
    };
    const std::vector<Case> cases = {
        {SessionAction::Run, {providerInput(QStringLiteral("codex"))},
         [](const WorkspaceState& s, const QList<WorkspaceOperation>& ops) {
             EXPECT_EQ(s.run().runToken(), ops[0].requestID);
             EXPECT_EQ(s.run().runResultID(), ops[0].requestID);
             EXPECT_EQ(s.run().runPhase(), RunPhase::running());
             EXPECT_FALSE(s.run().runCopied());
             // The ticket is taken when the Run starts, not when it ends, which lets the later
             // copy notice that the clipboard was claimed or changed in between.
             EXPECT_TRUE(s.requests().automaticClipboardTickets().contains(ops[0].requestID));
             EXPECT_TRUE(s.requests().decisionSubmissionIDs().empty());
         }},
        {SessionAction::Compare, {providerInput(QStringLiteral("claude")), providerInput(QStringLiteral("gemini"))},
         [](const WorkspaceState& s, const QList<WorkspaceOperation>& ops) {
             EXPECT_EQ(s.compare().compareSubmissionID(), ops[0].submission.id);
             EXPECT_EQ(s.compare().compareTask(), TaskKind::Debugging);
             EXPECT_TRUE(s.compare().compareRunning());
             // The board is keyed by provider ID and so has room for one outcome per provider,
             // which fits the refusal of a Compare that names one twice.
             const std::map<QString, ProviderOutcome> running = {{QStringLiteral("claude"), ProviderOutcome::running()},
                                                                 {QStringLiteral("gemini"), ProviderOutcome::running()}};
             EXPECT_EQ(s.compare().compareOutcomes(), running);
             // Compare and Split Tests register their submission as one that takes a decision,
             // whereas the Run above leaves this set empty.
             EXPECT_TRUE(s.requests().decisionSubmissionIDs().contains(ops[0].submission.id));
         }},
        {SessionAction::SplitTests, {providerInput(QStringLiteral("codex")), providerInput(QStringLiteral("codex"))},
         [](const WorkspaceState& s, const QList<WorkspaceOperation>& ops) {
             EXPECT_EQ(s.splitTests().testSubmissionID(), ops[0].submission.id);
             EXPECT_EQ(s.splitTests().testMode(), SplitTestsState::TestMode::Judging);
             EXPECT_EQ(s.splitTests().testTask(), TaskKind::Debugging);
             EXPECT_EQ(s.splitTests().testOutcomeA(), ProviderOutcome::running());
             EXPECT_EQ(s.splitTests().testOutcomeB(), ProviderOutcome::running());
             // Both slots may name the same provider, so they are kept as two fields and not as a
             // map by provider.
             EXPECT_EQ(s.splitTests().testProviderAID(), QStringLiteral("codex"));
             EXPECT_EQ(s.splitTests().testProviderBID(), QStringLiteral("codex"));
             EXPECT_TRUE(s.splitTests().testWasBlind());
             EXPECT_TRUE(s.requests().decisionSubmissionIDs().contains(ops[0].submission.id));
         }},
        {SessionAction::Coach, {providerInput(QStringLiteral("claude"), QStringLiteral("coach instruction + prompt"))},
         [](const WorkspaceState& s, const QList<WorkspaceOperation>& ops) {
             EXPECT_EQ(s.workshop().coachToken(), ops[0].requestID);
             EXPECT_EQ(s.workshop().coachResultID(), ops[0].requestID);
             // The base is the session's text. The input's own prompt also contains the coaching
             // instruction and would be the wrong text to build suggestions on.
             EXPECT_EQ(s.workshop().workshopBase(), kPrompt);
             EXPECT_EQ(s.workshop().coachPhase(), CoachPhase::loading());
             EXPECT_TRUE(s.workshop().coachSuggestions().isEmpty());
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.action).toStdString());
        open();
        const QList<WorkspaceOperation> operations = begin(test.action, test.inputs);
        ASSERT_EQ(operations.size(), test.inputs.size());
        test.check(*state, operations);
        if (test.action != SessionAction::Run) {
            EXPECT_TRUE(state->requests().automaticClipboardTickets().empty()) << "only a Run copies automatically";
        }
    }

    // Without a broker there is nobody to take a ticket from, yet the Run still has to start and
    // show as running.
    open(kPrompt, 1, {}, false);
    const QList<WorkspaceOperation> withoutBroker = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))});
    EXPECT_TRUE(state->requests().automaticClipboardTickets().empty()) << "no broker, no ticket";
    EXPECT_EQ(state->run().runPhase(), RunPhase::running());
}

// ---- events ----

TEST_F(WorkspaceRequestEngineTest, StaleEventsOfEveryKindAreDropped)
{
    // The order of this list matters: the first four kinds suit provider requests and the last two
    // belong to Improve. The loop at the end drops the first four by position for one of the
    // gates.
    const auto everyKind = [](const Uuid& id) {
        ImprovementResult improved;
        improved.text = QStringLiteral("late");
        return std::vector<WorkspaceEvent>{
            Partial{id, QStringLiteral("late")},
            Completed{id, QStringLiteral("late"), 5},
            Failed{id, WorkspaceFailure::timeout()},
            Cancelled{id},
            Improved{id, improved, 5},
            ImprovementFailed{id, WorkspaceFailure::other(), ImprovementExecutionMetadata{}},
        };
    };
    // A gate is a reason for events to be dropped. Its return value says whether the request is
    // expected to remain registered, since some gates end the request and others just make its
    // events unfit.
    struct Gate {
        const char* why;
        SessionAction action;
        // Arranges the gate for the started request; returns whether it stays registered.
        std::function<bool(const Uuid&)> arrange;
    };
    const std::vector<Gate> gates = {
        {"after its final event", SessionAction::Run,
         [this](const Uuid& id) {
             // The first event is accepted and ends the request, so the later ones meet an ID that
             // is no longer registered.
             EXPECT_TRUE(state->requests().admitWorkspaceEvent(Completed{id, QStringLiteral("answer"), 10}));
             return false;
         }},
        {"after a newer Run superseded it", SessionAction::Run,
         [this](const Uuid& id) {
             begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))}, {id});
             return false;
         }},
        {"after a cancel", SessionAction::Compare,
         [this](const Uuid& id) {
             state->requests().revokeWorkspaceRequests({id}, true);
             EXPECT_EQ(result(id)->status, Status::Cancelled);
             return false;
         }},
        {"after the session was replaced", SessionAction::Run,
         [this](const Uuid&) {
             // The registration survives, but the session now on screen is a different one without
             // this request's result. Events have to be checked against the session as well, not
             // just against the list of requests.
             WorkspaceStateTesting::commit(*state, *PromptSession::create(QStringLiteral("Another prompt"),
                                                                         SessionProvenance::typed(), Uuid::generate(),
                                                                         at(50)));
             return true;
         }},
        {"while the Workspace stops", SessionAction::Run,
         [this](const Uuid&) {
             // Stopping removes the registration, so answers arriving during shutdown find nothing
             // to change.
             state->prepareForTermination();
             return false;
         }},
        {"of an Improve for a Run request", SessionAction::Run, [](const Uuid&) { return true; }},
    };
    for (const Gate& gate : gates) {
        SCOPED_TRACE(gate.why);
        open();
        const QList<WorkspaceOperation> operations = begin(gate.action, {providerInput(QStringLiteral("claude"))});
        const Uuid id = operations[0].requestID;
        const bool staysRegistered = gate.arrange(id);
        // The gate may have produced effects of its own, such as the log entry of an accepted
        // completion. The effects are cleared and the session copied after it, so the checks cover
        // just the late events.
        effects.clear();
        const PromptSession before = *state->session();
        const std::uint64_t generation = state->sessionGeneration();
        auto kinds = everyKind(id);
        // In this gate the Run is alive and would rightly accept a partial or a completion, so the
        // two Improve kinds are the ones left to send. The gate is recognised by the start of its
        // description, so rewording that text changes what the loop sends.
        if (std::string(gate.why).starts_with("of an Improve")) {
            kinds.erase(kinds.begin(), kinds.begin() + 4);
        }
        for (const WorkspaceEvent& event : kinds) {
            EXPECT_FALSE(state->requests().admitWorkspaceEvent(event)) << test::describe(event);
        }
        EXPECT_EQ(*state->session(), before);
        EXPECT_EQ(state->sessionGeneration(), generation);
        EXPECT_TRUE(effects.empty());
        EXPECT_EQ(state->requests().workspaceRequests().contains(id), staysRegistered);
    }
}

TEST_F(WorkspaceRequestEngineTest, StreamedOutputIsSavedLaterAndTheEndAtOnce)
{
    open();
    const Uuid id = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))})[0].requestID;
    // Waits until the immediate save of the start has reached the folder before counting the
    // queue, so the comparison further down concerns the partial.
    ASSERT_TRUE(storedSoon([&](const PromptSession& stored) { return !stored.results.isEmpty(); }));
    const std::size_t queued = scheduler.queuedCount();

    clock.advance(1s);
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Partial{id, QStringLiteral("Step one")}));
    EXPECT_EQ(result(id)->output, QStringLiteral("Step one"));
    EXPECT_EQ(result(id)->status, Status::Running);
    EXPECT_FALSE(result(id)->completedAt);
    // The save for a partial sits in the manual scheduler's queue. Streaming can bring many of
    // them, and each one alone is not worth a write.
    EXPECT_GT(scheduler.queuedCount(), queued) << "a partial waits for the debounce";
    EXPECT_EQ(state->run().runPhase(), RunPhase::running());

    // A clock set back never ends a result before it began.
    clock.setNow(at(50));
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Failed{id, WorkspaceFailure::processExit(2)}));
    EXPECT_EQ(result(id)->status, Status::Failed);
    EXPECT_EQ(result(id)->output, QStringLiteral("Step one")) << "a failure keeps what was streamed";
    EXPECT_EQ(result(id)->completedAt, at(100));
    EXPECT_EQ(state->run().runPhase(), RunPhase::failed(QStringLiteral("Claude Code failed (exit 2).")));
    // The end clears the run token and the registration together, which is why the partial sent
    // last is refused.
    EXPECT_FALSE(state->run().runToken());
    EXPECT_FALSE(state->requests().workspaceRequests().contains(id));
    EXPECT_TRUE(storedSoon([&](const PromptSession& stored) { return stored.results.front().status == Status::Failed; }))
        << "the end is saved without the debounce";
    EXPECT_FALSE(state->requests().admitWorkspaceEvent(Partial{id, QStringLiteral("more")})) << "no longer running";
}

TEST_F(WorkspaceRequestEngineTest, ALongRunOutputIsKeptCutAtAScalarAndItsCopySaysSo)
{
    open();
    const Uuid id = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))})[0].requestID;
    // 1 + 49,999 × 4 + 3 = 200,000 bytes; the cut falls inside an emoji.
    const QString output = QStringLiteral("a") + repeated(QStringLiteral("\U0001F600"), 49'999) + QStringLiteral("bbb");
    ASSERT_EQ(text::utf8ByteCount(output), 200'000);

    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{id, output, 1234}));
    // The kept text has a limit of 131,072 bytes. After the one-byte letter 131,071 bytes remain,
    // which hold 32,767 whole emoji of four bytes each, or 131,068 bytes. With the letter that
    // makes 131,069, so three bytes stay unused because a further emoji would have been split.
    const SessionResult kept = *result(id);
    // The original size is kept beside the shortened text, so the result can still say how much
    // there was.
    EXPECT_EQ(kept.originalOutputBytes, 200'000);
    EXPECT_EQ(text::utf8ByteCount(kept.output), 131'069);
    EXPECT_TRUE(output.startsWith(kept.output));
    EXPECT_EQ(kept.durationMs, 1234);
    EXPECT_EQ(state->run().runPhase(), RunPhase::done(1234));
    EXPECT_EQ(pasteboard->text, kept.output) << "the kept text is what is copied";
    EXPECT_TRUE(state->run().runCopied());
    // The toast mentions the shortening because the clipboard holds the kept text and not the
    // tool's whole answer.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied (truncated) \u2014 Ctrl+V anywhere")});
}

TEST_F(WorkspaceRequestEngineTest, ARunWhoseToolFloodedItsOutputNamesTheBytesTheToolWrote)
{
    open();
    const Uuid id = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))})[0].requestID;
    // The runner kept its 4 MiB and dropped the rest of 200,000,000 bytes.
    const QString kept(ProviderRunner::kOutputLimit, QLatin1Char('x'));
    // The fourth value is the number of bytes the runner had already dropped. The size shown is
    // the length of the delivered text plus that number, which adds up to 200,000,000 again.
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(
        Completed{id, kept, 7500, 200'000'000 - ProviderRunner::kOutputLimit}));
    const SessionResult shown = *result(id);
    EXPECT_EQ(shown.originalOutputBytes, 200'000'000);
    // Two cuts follow each other: the runner keeps its own limit, then the session keeps 131,072
    // bytes of that. One-byte letters fill the second limit exactly, unlike the emoji in the
    // previous test.
    EXPECT_EQ(WorkspaceResultStatus{shown}.truncationNote(),
              QStringLiteral("Truncated \u00B7 retained 131072 of 200000000 bytes"));
}

TEST_F(WorkspaceRequestEngineTest, ImproveEventsBecomeTheCommonOnes)
{
    ImprovementExecutionMetadata reported;
    reported.reportedModel = QStringLiteral("gpt-5-mini");
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Set up an agent first.");
    // The expectations cover the stored result, the phase, the candidate on screen and the effects
    // separately, because an event can move some of them and leave others. An incomplete answer,
    // for one, becomes the shown candidate and a failure at the same time.
    struct Case {
        const char* why;
        std::function<WorkspaceEvent(const Uuid&)> event;
        bool admitted;
        Status status;
        QString output;
        std::optional<ImprovementExecutionMetadata> metadata;
        RunPhase phase;
        bool showsCandidate;  // improveRequestID moves to the request
        bool failureShown;    // improvementFailureRequestID names the request
        std::optional<ImprovementRecovery> recovery;
        std::vector<std::string> effects;
    };
    // Builds a factory, since the request ID is known only after the batch has begun. The inner
    // lambda copies what it needs, so it may be called after this one has returned.
    const auto improved = [&](bool incomplete, std::int64_t duration) {
        return [=](const Uuid& id) {
            ImprovementResult answer;
            answer.text = QStringLiteral("Improved text");
            answer.metadata = reported;
            answer.incomplete = incomplete;
            return WorkspaceEvent(Improved{id, answer, duration});
        };
    };
    const QString incompleteSentence = QStringLiteral(
        "Quirn returned incomplete output. The source was retained; copy the partial text explicitly if useful.");
    // A complete answer is the single case that writes history. An incomplete one keeps its text
    // but ends as Interrupted. A negative duration makes the event unacceptable, so the request
    // goes on running as if nothing had arrived.
    const std::vector<Case> cases = {
        {"a complete result", improved(false, 640), true, Status::Completed, QStringLiteral("Improved text"), reported,
         RunPhase::done(640), true, false, std::nullopt, {"history:Improved text:640"}},
        {"an incomplete result", improved(true, 640), true, Status::Interrupted, QStringLiteral("Improved text"),
         reported, RunPhase::failed(incompleteSentence), true, true, std::nullopt, {}},
        {"a negative duration", improved(false, -1), false, Status::Running, QString(), std::nullopt, RunPhase::running(),
         false, false, std::nullopt, {}},
        {"a failure with its metadata",
         [&](const Uuid& id) {
             return WorkspaceEvent(ImprovementFailed{id, WorkspaceFailure::improvementRecovery(recovery), reported});
         },
         true, Status::Failed, QString(), reported, RunPhase::failed(QStringLiteral("Set up an agent first.")), false,
         true, recovery, {}},
        {"a cancel", [](const Uuid& id) { return WorkspaceEvent(Cancelled{id}); }, true, Status::Cancelled, QString(),
         std::nullopt, RunPhase::idle(), false, false, std::nullopt, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        open();
        selectImproveTarget();
        // An earlier candidate is shown while the new Improve runs.
        const Uuid earlier = begin(SessionAction::Improve, {improvementInput()})[0].requestID;
        ASSERT_TRUE(state->requests().admitWorkspaceEvent(improved(false, 100)(earlier)));
        const Uuid id = begin(SessionAction::Improve, {improvementInput()})[0].requestID;
        ASSERT_EQ(state->improve().improveRequestID(), earlier);
        // Taken before the event, because this is the attribution that has to remain when the
        // event is refused or is a cancel.
        const std::optional<ImprovementExecutionMetadata> requested = result(id)->improvementMetadata;
        effects.clear();

        EXPECT_EQ(state->requests().admitWorkspaceEvent(test.event(id)), test.admitted);
        const SessionResult stored = *result(id);
        EXPECT_EQ(stored.status, test.status);
        EXPECT_EQ(stored.output, test.output);
        // An accepted end replaces the requested attribution with the reported one. A cancel
        // reports nothing, so the requested attribution is left in place, as it is after a refused
        // event.
        EXPECT_EQ(stored.improvementMetadata, test.admitted && test.status != Status::Cancelled ? test.metadata : requested);
        EXPECT_EQ(state->improve().improvementPhase(), test.phase);
        // Failing or being cancelled does not take the earlier candidate off the screen. Just an
        // event that brings text moves it to the new request.
        EXPECT_EQ(state->improve().improveRequestID(), test.showsCandidate ? id : earlier);
        EXPECT_EQ(state->improve().improvementFailureRequestID() == id, test.failureShown);
        EXPECT_EQ(state->improve().improvementRecovery(), test.recovery);
        EXPECT_EQ(effects, test.effects);
        // An accepted event is a final one in each of these cases, so the request is unregistered
        // exactly when the event was admitted.
        EXPECT_EQ(state->requests().workspaceRequests().contains(id), !test.admitted);
    }
}

TEST_F(WorkspaceRequestEngineTest, AnImproveBeingCancelledOnlyEnds)
{
    ImprovementResult answer;
    answer.text = QStringLiteral("too late");
    struct Case {
        const char* why;
        std::function<WorkspaceEvent(const Uuid&)> event;
        bool recorded;
    };
    // Once an Improve is being cancelled, events that carry text are turned away, including a
    // finished answer. A cancel or a failure is still accepted, since the request needs one of
    // them to reach its end.
    const std::vector<Case> cases = {
        {"its answer", [&](const Uuid& id) { return WorkspaceEvent(Improved{id, answer, 10}); }, false},
        {"a completion", [](const Uuid& id) { return WorkspaceEvent(Completed{id, QStringLiteral("x"), 10}); }, false},
        {"a partial", [](const Uuid& id) { return WorkspaceEvent(Partial{id, QStringLiteral("x")}); }, false},
        {"its cancel", [](const Uuid& id) { return WorkspaceEvent(Cancelled{id}); }, true},
        {"a failure",
         [](const Uuid& id) {
             return WorkspaceEvent(ImprovementFailed{id, WorkspaceFailure::timeout(), ImprovementExecutionMetadata{}});
         },
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        open();
        selectImproveTarget();
        const Uuid id = begin(SessionAction::Improve, {improvementInput()})[0].requestID;
        // The mark is set through the testing access, so the request stays registered and running
        // and differs from an ordinary one in nothing but this mark.
        WorkspaceStateTesting::setCancelling(*state, {id});
        effects.clear();
        EXPECT_EQ(state->requests().admitWorkspaceEvent(test.event(id)), test.recorded);
        // The mark goes when the end is recorded. After a refused event it has to stay, or the
        // next late answer would be taken for a normal result.
        EXPECT_EQ(state->requests().cancellingImprovements().contains(id), !test.recorded);
        EXPECT_TRUE(effects.empty()) << "no history entry";
    }
}

TEST_F(WorkspaceRequestEngineTest, ACoachReplyIsReadOnTheWayIn)
{
    struct Case {
        const char* why;
        // A plain function pointer is enough because the lambdas capture nothing; the coach reply
        // they use lives at namespace scope.
        WorkspaceEvent (*event)(const Uuid&);
        Status status;
        CoachPhase phase;
        std::int64_t score;
        std::vector<std::string> effects;
    };
    // A process that completed can still give a failed result when its reply cannot be read, and
    // then neither a run nor the tool's health is reported. No output at all is different: the
    // driver itself reports that failure, so a failed run is logged with a duration of 0. The
    // score of 97 is reduced to 90, and the cases without a readable reply show 30.
    const std::vector<Case> cases = {
        {"a reply with suggestions, its score kept within range",
         [](const Uuid& id) { return WorkspaceEvent(Completed{id, kCoachReply, 300}); }, Status::Completed,
         CoachPhase::ready(), 90, {"run:claude:coach:ok:300", "health:claude:healthy"}},
        {"an unreadable reply keeps the raw reply and has no effects",
         [](const Uuid& id) { return WorkspaceEvent(Completed{id, QStringLiteral("{\"score\": \"high\"}"), 300}); },
         Status::Failed, CoachPhase::failed(QStringLiteral("Claude Code returned an invalid coach response.")), 30, {}},
        {"a reply without any object",
         [](const Uuid& id) { return WorkspaceEvent(Completed{id, QStringLiteral("No suggestions today."), 300}); },
         Status::Failed, CoachPhase::failed(QStringLiteral("Claude Code returned an invalid coach response.")), 30, {}},
        {"no output at all",
         [](const Uuid& id) { return WorkspaceEvent(Failed{id, WorkspaceFailure::emptyOutput()}); }, Status::Failed,
         CoachPhase::failed(QStringLiteral("Claude Code returned no output.")), 30, {"run:claude:coach:failed:0"}},
        {"a cancel", [](const Uuid& id) { return WorkspaceEvent(Cancelled{id}); }, Status::Cancelled, CoachPhase::idle(),
         30, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        open();
        const Uuid id = begin(SessionAction::Coach, {providerInput(QStringLiteral("claude"))})[0].requestID;
        effects.clear();
        const WorkspaceEvent event = test.event(id);
        ASSERT_TRUE(state->requests().admitWorkspaceEvent(event));
        const SessionResult stored = *result(id);
        EXPECT_EQ(stored.status, test.status);
        // The text is compared with what the event carried, so the reply must be stored whole,
        // with its lead-in, and not as the parsed object.
        if (const auto* completed = std::get_if<Completed>(&event)) {
            EXPECT_EQ(stored.output, completed->text) << "the raw reply is kept either way";
        }
        EXPECT_EQ(state->workshop().coachPhase(), test.phase);
        EXPECT_EQ(state->workshop().coachBaselineScore(), test.score);
        // The readable reply holds one suggestion; the other endings must leave the list empty.
        EXPECT_EQ(state->workshop().coachSuggestions().size(), test.phase == CoachPhase::ready() ? 1 : 0);
        EXPECT_FALSE(state->workshop().coachToken());
        EXPECT_EQ(effects, test.effects);
    }
}

TEST_F(WorkspaceRequestEngineTest, CompareAndSplitTestBoardsFollowTheirRequests)
{
    open();
    const QList<WorkspaceOperation> compare =
        begin(SessionAction::Compare, {providerInput(QStringLiteral("claude")), providerInput(QStringLiteral("codex"))});
    // The second request ends first, so the board has to find its entry through the request and
    // not through the order of arrival. Claude is still working, which keeps the board running
    // until the next event.
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Failed{compare[1].requestID, WorkspaceFailure::authentication()}));
    EXPECT_EQ(state->compare().compareOutcomes().at(QStringLiteral("codex")),
              ProviderOutcome::failed(WorkspaceFailure::authentication(),
                                      QStringLiteral("Codex CLI needs authentication. Reconnect on the Providers screen.")));
    EXPECT_TRUE(state->compare().compareRunning());
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{compare[0].requestID, QStringLiteral("  answer"), 70}));
    // The two leading spaces survive: the text of the event reaches the board unchanged.
    EXPECT_EQ(state->compare().compareOutcomes().at(QStringLiteral("claude")),
              ProviderOutcome::done(QStringLiteral("  answer"), 70));
    EXPECT_FALSE(state->compare().compareRunning());

    const QList<WorkspaceOperation> split =
        begin(SessionAction::SplitTests, {providerInput(QStringLiteral("gemini")), providerInput(QStringLiteral("gemini"))});
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{split[1].requestID, QStringLiteral("B's answer"), 5}));
    EXPECT_EQ(state->splitTests().testOutcomeA(), ProviderOutcome::done(QStringLiteral("B's answer"), 5))
        << "one provider in both slots: both follow either request";
    EXPECT_EQ(state->splitTests().testOutcomeB(), state->splitTests().testOutcomeA());
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Cancelled{split[0].requestID}));
    // The cancel of the first request also replaces the answer that the second one had brought.
    // With one provider in both slots the latest event decides what the two of them show.
    EXPECT_EQ(state->splitTests().testOutcomeA(), ProviderOutcome::idle());
}

// ---- effects ----

TEST_F(WorkspaceRequestEngineTest, AFinishedProviderRequestLogsItsRunAndSpeaksForTheSubmittedPrompt)
{
    struct Case {
        const char* why;
        SessionAction action;
        WorkspaceEvent (*event)(const Uuid&);
        bool editedMeanwhile;
        std::vector<std::string> effects;
    };
    // The two events are shared between cases, so a difference in the expected effects comes from
    // the action or the edit and not from the event.
    const auto completed = [](const Uuid& id) { return WorkspaceEvent(Completed{id, QStringLiteral("done"), 250}); };
    const auto authFailure = [](const Uuid& id) {
        return WorkspaceEvent(Failed{id, WorkspaceFailure::authentication()});
    };
    // The log entry is written whether or not the prompt was edited, because the run did take
    // place. Health and the automatic copy are left out after an edit, as the answer no longer
    // belongs to the prompt on screen. A failure carries no duration and is logged with 0, and a
    // cancel logs nothing.
    const std::vector<Case> cases = {
        {"a completed Run", SessionAction::Run, completed, false,
         {"run:claude:run:ok:250", "health:claude:healthy", "automaticClipboard:done"}},
        {"a completed Run after an edit", SessionAction::Run, completed, true, {"run:claude:run:ok:250"}},
        {"a Run refused sign-in", SessionAction::Run, authFailure, false,
         {"run:claude:run:failed:0", "health:claude:authExpired"}},
        {"a Run refused sign-in after an edit", SessionAction::Run, authFailure, true, {"run:claude:run:failed:0"}},
        {"a Run that timed out", SessionAction::Run,
         [](const Uuid& id) { return WorkspaceEvent(Failed{id, WorkspaceFailure::timeout()}); }, false,
         {"run:claude:run:failed:0"}},
        {"a cancelled Run", SessionAction::Run, [](const Uuid& id) { return WorkspaceEvent(Cancelled{id}); }, false, {}},
        {"a completed Compare", SessionAction::Compare, completed, false,
         {"run:claude:compare:ok:250", "health:claude:healthy"}},
        {"a completed Split Test", SessionAction::SplitTests, completed, false,
         {"run:claude:splitTests:ok:250", "health:claude:healthy"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        open();
        const Uuid id = begin(test.action, {providerInput(QStringLiteral("claude"))})[0].requestID;
        // The edit falls between the start and the end of the request, which is the period the
        // submission's revision guards.
        if (test.editedMeanwhile) {
            editPrompt();
        }
        // The pasteboard belongs to the fixture and survives open(), so text from the case before
        // would otherwise look like a copy made by this one.
        pasteboard->text.reset();
        effects.clear();
        toasts.clear();
        ASSERT_TRUE(state->requests().admitWorkspaceEvent(test.event(id)));
        EXPECT_EQ(effects, test.effects);
        // The copy is read off the expected effects, so a case states it once, and the flag, the
        // clipboard and the toast are then held to the same answer.
        const bool copied = std::find(test.effects.cbegin(), test.effects.cend(), "automaticClipboard:done")
            != test.effects.cend();
        EXPECT_EQ(state->run().runCopied(), copied);
        EXPECT_EQ(pasteboard->text, copied ? std::optional(QStringLiteral("done")) : std::nullopt);
        EXPECT_EQ(toasts, copied ? QStringList{QStringLiteral("Copied \u2014 Ctrl+V anywhere")} : QStringList());
        EXPECT_TRUE(state->requests().automaticClipboardTickets().empty()) << "every end gives its ticket back";
    }
}

TEST_F(WorkspaceRequestEngineTest, TheRunRecordNamesTheTaskTheDurationAndTheTime)
{
    // Keeps the effect objects themselves, because the text lines used elsewhere leave out the
    // task, the time, the submission and the executable.
    std::vector<WorkspaceEffect> raw;
    WorkspaceStateOptions options;
    options.workspaceEffects = [&raw](const WorkspaceEffect& effect) { raw.push_back(effect); };
    open(kPrompt, 1, std::move(options));
    const Uuid id = begin(SessionAction::Run, {providerInput(QStringLiteral("codex"))})[0].requestID;
    // The clock moves by 3,000 ms while the event reports 2,900. The record is expected to take
    // its duration from the event and its time, 103, from the clock at the end, so the two sources
    // cannot be mixed up unnoticed.
    clock.advance(3s);
    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{id, QStringLiteral("ok"), 2900}));
    ASSERT_FALSE(raw.empty());
    const auto* run = std::get_if<WorkspaceEffects::ProviderRun>(&raw.front());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->record.providerID, QStringLiteral("codex"));
    EXPECT_EQ(run->record.task, TaskKind::Debugging);
    EXPECT_EQ(run->record.durationMs, 2900);
    EXPECT_TRUE(run->record.succeeded);
    EXPECT_EQ(run->record.createdAt, at(103));
    EXPECT_EQ(run->submission, state->session()->submissions.front());
    const auto* health = std::get_if<WorkspaceEffects::ProviderHealth>(&raw[1]);
    ASSERT_TRUE(health);
    // The input built here is a new one, but its executable reference equals that of the request
    // since both come from the same provider ID. Health is tied to that exact executable, not just
    // to the provider.
    EXPECT_EQ(health->identity, std::get<WorkspaceOperation::ProviderInput>(providerInput(QStringLiteral("codex"))).executable)
        << "the executable that ran";
}

TEST_F(WorkspaceRequestEngineTest, AnAutomaticCopyReportsEveryBrokerOutcome)
{
    struct Case {
        const char* why;
        std::function<void()> meanwhile;  // between the start and the end of the Run
        bool withBroker;
        bool withWriter;
        bool copied;
        QStringList toasts;
    };
    const QString copiedToast = QStringLiteral("Copied \u2014 Ctrl+V anywhere");
    const QString failedToast = QStringLiteral("Could not copy to clipboard");
    // A copy that lost its claim stays silent: a newer ticket, a paste, a change by another
    // application and a broker that has shut down give no toast. A refused write and having
    // nothing to write with are reported to the user. A writer function is what the copy falls
    // back on when there is no broker.
    const std::vector<Case> cases = {
        {"written", [] {}, true, false, true, {copiedToast}},
        {"another ticket took over (stale)", [this] { broker->begin(ClipboardBroker::Intent::Manual); }, true, false,
         false, {}},
        {"a paste holds the clipboard (reserved)", [this] { broker->begin(ClipboardBroker::Intent::Paste); }, true, false,
         false, {}},
        {"the clipboard changed", [this] { pasteboard->changeByAnotherApplication(); }, true, false, false, {}},
        {"the write failed", [this] { pasteboard->acceptsWrites = false; }, true, false, false, {failedToast}},
        {"the broker shut down", [this] { broker->shutdown(); }, true, false, false, {}},
        {"no broker, a writer", [] {}, false, true, true, {copiedToast}},
        {"no broker, no writer", [] {}, false, false, false, {failedToast}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // The cases leave marks on the broker and pasteboard, such as a shutdown or refused
        // writes, so each one gets a fresh pair.
        auto pasteboardMade = std::make_unique<test::FakePasteboard>();
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<test::FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
        QStringList written;
        WorkspaceStateOptions options;
        if (test.withWriter) {
            options.clipboardWriter = [&written](const QString& text) { written << text; };
        }
        open(kPrompt, 1, std::move(options), test.withBroker);
        const Uuid id = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))})[0].requestID;
        // The Run has taken its ticket by now, so whatever happens here comes between the claim
        // and the copy.
        test.meanwhile();
        effects.clear();
        toasts.clear();

        ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{id, QStringLiteral("output"), 10}));
        EXPECT_EQ(state->run().runCopied(), test.copied);
        EXPECT_EQ(toasts, test.toasts);
        // Searches for the line because the run and health effects are in the list too. The effect
        // is expected even when nothing was copied, so its presence says nothing about success;
        // runCopied() does.
        EXPECT_NE(std::find(effects.cbegin(), effects.cend(), "automaticClipboard:output"), effects.cend())
            << "the executor hears of it either way";
        if (test.withBroker) {
            // Compared as two truth values, so the text must be on the clipboard if a copy is
            // claimed and must be absent if not.
            EXPECT_EQ(pasteboard->text == QStringLiteral("output"), test.copied);
        }
        EXPECT_TRUE(state->requests().automaticClipboardTickets().empty());
    }
}

TEST_F(WorkspaceRequestEngineTest, AnAutomaticCopyNeedsTheRunScreenToStillShowTheRun)
{
    open();
    // Both Runs are sent for the same unedited prompt, and the second names nothing to supersede.
    // The first therefore stays registered and is still able to finish.
    const Uuid first = begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))})[0].requestID;
    // A second Run the caller did not supersede the first with: the screen now shows it.
    const Uuid second = begin(SessionAction::Run, {providerInput(QStringLiteral("codex"))})[0].requestID;
    ASSERT_EQ(state->run().runResultID(), second);
    effects.clear();

    ASSERT_TRUE(state->requests().admitWorkspaceEvent(Completed{first, QStringLiteral("first"), 10}));
    // The run is logged and its health reported, since the prompt has not changed. The copy is
    // missing because the screen shows another result, and the clipboard should follow what the
    // user sees.
    EXPECT_EQ(effects, (std::vector<std::string>{"run:claude:run:ok:10", "health:claude:healthy"}));
    EXPECT_FALSE(pasteboard->text);
    EXPECT_EQ(state->run().runPhase(), RunPhase::running()) << "the screen still follows the second Run";
}

TEST_F(WorkspaceRequestEngineTest, AnExplicitCopyReportsWhetherTheTextReachedTheClipboard)
{
    struct Case {
        const char* why;
        bool withBroker;
        bool withWriter;
        bool accepts;
        bool copied;
    };
    // In the last case the pasteboard would accept a write, but neither a broker nor a writer is
    // there to make it, so the copy has to fail.
    const std::vector<Case> cases = {
        {"through the broker", true, false, true, true},
        {"the broker's write failed", true, false, false, false},
        {"through the writer", false, true, true, true},
        {"nothing to write with", false, false, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        QStringList written;
        WorkspaceStateOptions options;
        if (test.withWriter) {
            options.clipboardWriter = [&written](const QString& text) { written << text; };
        }
        open(kPrompt, 1, std::move(options), test.withBroker);
        // The same pasteboard serves the whole loop, so both the flag and the text are set anew
        // before each copy.
        pasteboard->acceptsWrites = test.accepts;
        pasteboard->text.reset();
        toasts.clear();
        EXPECT_EQ(state->copyToClipboard(QStringLiteral("copy me")), test.copied);
        // Success gives no toast from this call, unlike the automatic copy of a Run. A failure
        // uses the same sentence as the automatic one.
        EXPECT_EQ(toasts, test.copied ? QStringList() : QStringList{QStringLiteral("Could not copy to clipboard")});
        // The text may arrive by either route, the broker's pasteboard or the writer. Having it in
        // one of the two must agree with the returned value.
        EXPECT_EQ(pasteboard->text == QStringLiteral("copy me") || written == QStringList{QStringLiteral("copy me")},
                  test.copied);
    }
}

TEST_F(WorkspaceRequestEngineTest, TheBookkeepingNotifiesThroughTheEngineOnlyWhenItChanges)
{
    using Field = WorkspaceRequestEngine::Field;
    WorkspaceState& s = open();
    std::vector<Field> notified;
    QObject::connect(&s.requests(), &WorkspaceRequestEngine::changed,
                     [&](Field field) { notified.push_back(field); });

    // The engine's signal covers its own bookkeeping. The phase and result that a Run changes
    // belong to other objects, so nothing is heard here.
    begin(SessionAction::Run, {providerInput(QStringLiteral("claude"))});
    EXPECT_TRUE(notified.empty()) << "a Run changes no decision, consent or cancellation";
    begin(SessionAction::Compare, {providerInput(QStringLiteral("claude")), providerInput(QStringLiteral("codex"))});
    // Two inputs form one submission, so the set of decisions changes once and is signalled once.
    EXPECT_EQ(notified, std::vector{Field::DecisionSubmissionIDs});

    notified.clear();
    const Uuid some = Uuid::generate();
    const PendingRevisionReplacement pending{some, {}, some, 1, some, QStringLiteral("candidate")};
    WorkspaceStateTesting::setPendingRevisionReplacement(s, pending);
    // A cancel has to name the pending replacement by its ID. A late answer to an earlier question
    // can then not discard the one now waiting.
    s.requests().cancelRevisionReplacement(Uuid::generate());
    EXPECT_EQ(notified, std::vector{Field::PendingRevisionReplacement}) << "another consent's id changes nothing";
    s.requests().cancelRevisionReplacement(pending.pendingID);
    // One signal comes from setting the replacement and one from clearing it; the mismatched
    // cancel between them added none.
    EXPECT_EQ(notified, (std::vector{Field::PendingRevisionReplacement, Field::PendingRevisionReplacement}));
    EXPECT_EQ(s.requests().pendingRevisionReplacement(), std::nullopt);
}

TEST_F(WorkspaceRequestEngineTest, FailedRequestsAreWordedByProvider)
{
    const WorkspaceState& built = open();
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Set up an agent first.");
    const SessionProviderSnapshot codex{QStringLiteral("codex"), QStringLiteral("Codex CLI")};
    // The sentence begins with the provider's display name, or with "Improve" when there is no
    // provider. Detail from the process goes on a second line, below the exit code. Failures that
    // bring their own text, such as an improvement's message or a recovery, are shown word for
    // word without a name in front.
    const std::vector<std::tuple<WorkspaceFailure, std::optional<SessionProviderSnapshot>, QString>> cases = {
        {WorkspaceFailure::processExit(-1), codex, QStringLiteral("Codex CLI failed (exit -1).")},
        {WorkspaceFailure::processExit(55, QStringLiteral("Not a trusted directory.")), codex,
         QStringLiteral("Codex CLI failed (exit 55).\nNot a trusted directory.")},
        {WorkspaceFailure::timeout(), std::nullopt, QStringLiteral("Improve timed out after 180s.")},
        {WorkspaceFailure::improvement(QStringLiteral("Exact text.")), codex, QStringLiteral("Exact text.")},
        {WorkspaceFailure::improvementRecovery(recovery), std::nullopt, QStringLiteral("Set up an agent first.")},
        {WorkspaceFailure::authentication(), codex,
         QStringLiteral("Codex CLI needs authentication. Reconnect on the Providers screen.")},
        {WorkspaceFailure::emptyOutput(), codex, QStringLiteral("Codex CLI returned no output.")},
        {WorkspaceFailure::unavailable(), codex, QStringLiteral("Codex CLI binary could not be launched.")},
        {WorkspaceFailure::incomplete(), codex,
         QStringLiteral("Quirn returned incomplete output. The source was retained; copy the partial text explicitly "
                        "if useful.")},
        {WorkspaceFailure::cleanupUnconfirmed(), codex, ScrivletError::cleanupRefusalMessage()},
        {WorkspaceFailure::other(), std::nullopt, QStringLiteral("Improve could not complete this request.")},
    };
    for (const auto& [failure, provider, sentence] : cases) {
        EXPECT_EQ(WorkspaceStateTesting::message(built, failure, provider), sentence);
    }
}

TEST_F(WorkspaceRequestEngineTest, TheProductionExecutorLogsRunsWithTheirScreenAndMarksHealth)
{
    QString copied;
    // The history pointer is null on purpose, and the clipboard function just stores the text, so
    // both optional parts are tried in the one state each that this test needs.
    const WorkspaceEffectExecutor executor = WorkspaceRequestEngine::productionWorkspaceEffects(
        registry, *verdicts, nullptr, [&copied](const QString& text) { copied = text; });
    SessionSubmission submission;
    submission.id = Uuid::generate();
    // The log names the screen and not always the action: splitTests is stored as test and coach
    // as workshop, while compare keeps its name. Whoever reads the stored runs has to look for the
    // second column.
    const std::vector<std::pair<QString, QString>> sources = {
        {QStringLiteral("splitTests"), QStringLiteral("test")},
        {QStringLiteral("coach"), QStringLiteral("workshop")},
        {QStringLiteral("compare"), QStringLiteral("compare")},
    };
    for (const auto& [source, logged] : sources) {
        executor(WorkspaceEffects::ProviderRun{
            submission, ProviderRunRecord{Uuid::generate(), QStringLiteral("claude"), std::nullopt, 10, true, source, at(1)}});
        ASSERT_FALSE(verdicts->runs().empty());
        // The records share one creation time, and the front is still expected to be the one just
        // written, so the check sees the new entry on each pass.
        EXPECT_EQ(verdicts->runs().front().source, logged);
    }
    executor(WorkspaceEffects::Clipboard{Uuid::generate(), QStringLiteral("copy me")});
    EXPECT_EQ(copied, QStringLiteral("copy me"));
    executor(WorkspaceEffects::ImprovementHistory{submission, QStringLiteral("x"), 1});  // no history store: nothing
}

TEST_F(WorkspaceRequestEngineTest, AFinishedImproveWithAnInstructionBecomesAHistoryEntry)
{
    auto database = SQLiteDatabase::open(QStringLiteral(":memory:"));
    ASSERT_TRUE(database);
    HistoryStore history(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt, clock);
    const WorkspaceEffectExecutor executor =
        WorkspaceRequestEngine::productionWorkspaceEffects(registry, *verdicts, &history, {});
    // Filled by hand because the executor works from the effect alone; no session or workspace
    // state takes part in this test.
    SessionSubmission submission;
    submission.id = Uuid::generate();
    submission.text = QStringLiteral("the source");
    submission.action = SessionAction::Improve;

    // An entry is filed with the instruction that produced it. With none in the submission the
    // effect is accepted and nothing is written.
    executor(WorkspaceEffects::ImprovementHistory{submission, QStringLiteral("improved"), 640});
    EXPECT_TRUE(history.stubs().empty()) << "no instruction, no entry";

    submission.instruction = SessionInstructionSnapshot{Uuid::generate(), QStringLiteral("Clarify"), QStringLiteral("Be clear.")};
    executor(WorkspaceEffects::ImprovementHistory{submission, QStringLiteral("improved"), 640});
    ASSERT_EQ(history.stubs().size(), 1u);
    // The entry itself holds the source prompt, and the improved text hangs below it as a response
    // found through the entry's ID.
    EXPECT_EQ(history.stubs().front().text, QStringLiteral("the source"));
    const auto& responses = history.responses().at(history.stubs().front().id);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses.front().text, QStringLiteral("improved"));
    EXPECT_EQ(responses.front().instructionID, submission.instruction->id);
    // The instruction's text is stored next to its ID, so the entry can still show the wording
    // that was used if the instruction is changed later.
    EXPECT_EQ(responses.front().instructionSnapshot, QStringLiteral("Be clear."));
    EXPECT_EQ(responses.front().durationMs, 640);
    EXPECT_FALSE(responses.front().error);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
