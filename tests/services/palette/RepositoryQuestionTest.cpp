// The repository question with an Improve service answered by the test: the
// agents offered, begin(), the folder choices and the library they keep, the
// gates of ask() in their order, what a started question sends, how its
// answer or failure is worded, cancellation at each wait, and the cleanup of
// its private folder.
#include "services/palette/RepositoryQuestionTesting.h"

#include "foundation/Text.h"
#include "support/Printers.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include <sys/stat.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::resultOf;

// Puts a RepositoryQuestion on a fake service and follows it from the choice of agent and folder
// to its last message. Tests set the fixture's switches, such as prepare, resources or failCreate,
// before the question is made, then ask, wait for the call, answer it and wait until the run has
// settled. These constants are the exact sentences shown to the user. The fixture's created and
// removed lists and leftovers() show what became of the private folders.
const QString kNoFolder = QStringLiteral("Choose an existing repository folder before asking.");
const QString kNoAgent = QStringLiteral("Choose a connected Quirn agent to ask.");
const QString kBadQuestion = QStringLiteral("Enter a question of up to 262,144 bytes.");
const QString kNoTemporary = QStringLiteral("The private temporary folder is unavailable.");
const QString kChanged = QStringLiteral(
    "The folder, agent or Quirn runtime is unavailable or changed. Review the selection before asking.");
const QString kNoPrivate = QStringLiteral("Could not create private settings for this question.");
const QString kCancelled = QStringLiteral("Question cancelled.");
const QString kNotRemoved = QStringLiteral("Could not remove this question\u2019s temporary agent configuration.");
const QString kNoReference = QStringLiteral("The agent did not provide a file and line reference.");
const QString kPartial = QStringLiteral("The agent returned a partial answer.");
const QString kUnexpected =
    QStringLiteral("Could not ask this repository. Review the folder and agent, then try again.");

class RepositoryQuestionTest : public test::RepositoryQuestionFixture {
protected:
    // Gives a fresh id on each call, so a test that wants to recognise the target later must keep
    // the returned value.
    ImprovementTargetPreference target(const char* name, ImprovementExecutionSettings execution)
    {
        return ImprovementTargetPreference{.id = Uuid::generate(), .name = QString::fromUtf8(name),
                                           .execution = std::move(execution)};
    }

    // Runs one question to its answer.
    void answerOnce(const QString& text, bool incomplete = false)
    {
        question->ask();
        // The task starts only once the event loop runs, so the count here is still that of
        // earlier questions, and one more call is awaited. This lets one service take several
        // questions in a row.
        ASSERT_TRUE(waitForCall(service->calls.size() + 1));
        service->answer(resultOf(text, incomplete));
        ASSERT_TRUE(waitUntilSettled());
    }

    static QString questionFolderOf(const test::FakeQuestionService::Call& call)
    {
        // Cuts off the last component: run/scrivlet-question-X/clients gives
        // run/scrivlet-question-X. The call must come from a bundled runtime, which has such a
        // folder.
        const QString clients = *call.configuration->launch->consumerConfigDirectory;
        return clients.left(clients.lastIndexOf(u'/'));
    }
};

// ---- agents and begin ----

TEST_F(RepositoryQuestionTest, OnlyEligibleNativeRuntimeTargetsAreOfferedAndBeginPicksOneEveryTime)
{
    ImprovementExecutionSettings notNative = bundledClaude();
    notNative.executionMode.reset();
    ImprovementExecutionSettings otherMode = bundledClaude();
    // Differs from the accepted mode in its capital letter alone, so the comparison has to be
    // case-sensitive.
    otherMode.executionMode = QStringLiteral("Native");
    ImprovementExecutionSettings legacy;
    legacy.backend = ImprovementExecutionSettings::Backend::LegacyClaude;
    ImprovementTargetPreference hidden = target("hidden", bundledClaude());
    hidden.hidden = true;
    const ImprovementTargetPreference second = target("second", bundledClaude());
    const ImprovementTargetPreference unpicked = target("no mode", notNative);
    store->updateSettings([&](AppSettings& settings) {
        settings.improvementTargets = QList<ImprovementTargetPreference>{
            unpicked, target("other mode", otherMode), hidden, second,
        };
    });
    // The store must accept this target; otherwise its absence from the offer would prove nothing
    // about eligibility.
    ASSERT_TRUE(store->setImprovementTarget(ImprovementTargetPreference{
        .id = Uuid::generate(), .name = QStringLiteral("legacy"), .execution = legacy,
        .legacyClaudePath = QStringLiteral("/usr/bin/claude")}));
    RepositoryQuestion& asking = makeQuestion();
    QList<Uuid> offered;
    for (const ImprovementTarget& agent : asking.agents()) {
        offered.append(agent.id);
    }
    const Uuid primary = store->settings().effectivePrimaryImprovementTargetID();
    // The primary target comes first, then second. The targets with no mode, another mode, the
    // hidden flag or the legacy backend are left out.
    EXPECT_EQ(offered, (QList<Uuid>{primary, second.id}));

    // A selection that is not on offer is treated like no selection: both fall back to the primary
    // target.
    const struct {
        const char* name;
        std::optional<Uuid> selected;
        std::optional<Uuid> expected;
    } cases[] = {
        {"selected and offered", second.id, second.id},
        {"selected but not offered", unpicked.id, primary},
        {"nothing selected", std::nullopt, primary},
    };
    for (const auto& test : cases) {
        store->updateSettings([&](AppSettings& settings) { settings.selectedImprovementTargetID = test.selected; });
        asking.setAgentID(Uuid::generate());  // an earlier pick in the views is replaced
        asking.begin(QStringLiteral("q"));
        EXPECT_EQ(asking.agentID(), test.expected) << test.name;
    }

    // Dropping the list is not enough, because the primary target exists apart from it and has its
    // own removed flag.
    store->updateSettings([&](AppSettings& settings) {
        settings.improvementTargets.reset();
        settings.primaryImprovementTargetRemoved = true;
    });
    asking.begin(QStringLiteral("q"));
    EXPECT_EQ(asking.agentID(), std::nullopt);
    // A valid folder is chosen first, so that ask() gets past the folder gate and stops at the
    // agent.
    asking.chooseFolder(repository);
    asking.ask();
    EXPECT_EQ(asking.message(), kNoAgent);
}

// Works with several questions in turn, because the pin is tried once in the life of a question.
// The first one stores the pin and the later ones find it in the defaults.
TEST_F(RepositoryQuestionTest, BeginResetsTheViewAndTriesThePinnedFolderOnlyOnce)
{
    const QString other = root + QStringLiteral("/work/Other");
    ASSERT_TRUE(QDir().mkpath(other));
    {
        RepositoryQuestion& first = makeQuestion();
        first.chooseFolder(repository);
        first.toggleDefault();
        // Chosen after pinning, so the most recent folder and the pinned one differ. Getting
        // repository back below then shows that begin() used the pin, not the newest entry.
        first.chooseFolder(other);
        ASSERT_EQ(first.library().pinnedPath, repository);
    }

    RepositoryQuestion& asking = makeQuestion();
    asking.setMessage(QStringLiteral("old"));
    asking.begin(QStringLiteral("what?"));
    EXPECT_EQ(asking.question(), QStringLiteral("what?"));
    EXPECT_EQ(asking.message(), std::nullopt);
    ASSERT_TRUE(asking.folder());
    EXPECT_EQ(asking.folder()->path, repository);

    // With the folder cleared, a second attempt to apply the pin would be visible.
    asking.setFolder(std::nullopt);
    asking.begin(QString());
    EXPECT_EQ(asking.folder(), std::nullopt) << "the pin is applied at the first call only";

    // A chosen folder is kept over the pin.
    makeQuestion().chooseFolder(other);
    // The question just made has not begun yet, so its pin is still untried, and the folder
    // already chosen has to win.
    question->begin(QString());
    EXPECT_EQ(question->folder()->path, other);

    // A pinned folder that moved leaves no folder chosen.
    ASSERT_TRUE(QDir().rename(repository, root + QStringLiteral("/work/Moved")));
    // A new question is needed to see the pin tried again, this time on a path where nothing is
    // left.
    RepositoryQuestion& moved = makeQuestion();
    moved.begin(QString());
    EXPECT_EQ(moved.folder(), std::nullopt);
    EXPECT_EQ(moved.message(),
              QStringLiteral("The saved folder at ") + repository +
                  QStringLiteral(" moved or changed. Use Browse to choose its current location."));
}

// ---- folders and the library ----

TEST_F(RepositoryQuestionTest, ChosenFoldersAreRememberedFirstAndSaved)
{
    // Leads to repository by another path. Both spellings must end up as one entry.
    const QString link = root + QStringLiteral("/link");
    test::makeLink(repository, link);
    RepositoryQuestion& asking = makeQuestion();
    int libraryChanges = 0;
    int folderChanges = 0;
    QObject::connect(&asking, &RepositoryQuestion::libraryChanged, [&] { ++libraryChanges; });
    QObject::connect(&asking, &RepositoryQuestion::folderChanged, [&] { ++folderChanges; });

    asking.chooseFolder(link);
    ASSERT_TRUE(asking.folder());
    EXPECT_EQ(asking.folder()->path, repository) << "captured by its canonical path";
    asking.chooseFolder(repository);
    // Going from no folder to repository is the one change. The second choice captures the same
    // folder, yet the library still announces itself, which gives 1 and 2.
    EXPECT_EQ(folderChanges, 1) << "the same folder again is no change";
    EXPECT_EQ(libraryChanges, 2) << "every change of the library is announced";

    // A failed choice does not keep the earlier folder; it clears it and explains why.
    asking.chooseFolder(root + QStringLiteral("/missing"));
    EXPECT_EQ(asking.folder(), std::nullopt);
    EXPECT_EQ(asking.message(),
              QStringLiteral("That folder is unavailable. Use Browse to choose its current location."));
    asking.chooseFolder(tool);
    EXPECT_EQ(asking.folder(), std::nullopt) << "a file is no folder";

    // Read back through the defaults rather than from the question, to prove that the library was
    // saved. The two failed choices added no entry.
    const auto saved = RepositoryLibrary::decoded(
        defaults()->value(QString::fromLatin1(RepositoryLibrary::kStorageKey)).toByteArray());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, asking.library());
    ASSERT_EQ(saved->entries.size(), 1);
    EXPECT_EQ(saved->entries.first().path, repository);
    EXPECT_TRUE(saved->entries.first().identity.has_value());
}

// Starts from the older key, a plain list of paths without identities, and then breaks entries in
// three ways: the folder is missing, replaced, or reached through a link.
TEST_F(RepositoryQuestionTest, ALibraryEntryIsAcceptedOnlyWhileItIsTheSameFolder)
{
    {
        // The scope lets go of the writing side before the question reads the defaults.
        auto writing = defaults();
        writing->setValue(QString::fromLatin1(RepositoryLibrary::kLegacyKey),
                          QStringList{QStringLiteral("~/work/MyApp"), QStringLiteral("/nowhere")});
    }
    RepositoryQuestion& asking = makeQuestion();
    // Both paths are carried over as spelled, even the one that does not exist; whether a folder
    // is there is checked when an entry is selected.
    ASSERT_EQ(asking.library().entries.size(), 2);

    asking.selectEntry(QStringLiteral("/not/listed"));
    EXPECT_EQ(asking.folder(), std::nullopt);
    EXPECT_EQ(asking.message(), std::nullopt) << "an unknown path does nothing";

    // The tilde is expanded on selection, and the captured folder joins the library as a new first
    // entry with its canonical path.
    asking.selectEntry(QStringLiteral("~/work/MyApp"));
    ASSERT_TRUE(asking.folder()) << "a carried-over entry is accepted without an identity check";
    QStringList paths;
    for (const auto& entry : asking.library().entries) {
        paths.append(entry.path);
    }
    EXPECT_EQ(paths, (QStringList{repository, QStringLiteral("~/work/MyApp"), QStringLiteral("/nowhere")}))
        << "the old spelling stays beside the captured one";

    const QString failed = QStringLiteral(" moved or changed. Use Browse to choose its current location.");
    // The folder chosen just before is cleared as well, so a failed selection leaves none.
    asking.selectEntry(QStringLiteral("/nowhere"));
    EXPECT_EQ(asking.folder(), std::nullopt);
    EXPECT_EQ(asking.message(), QStringLiteral("The saved folder at /nowhere") + failed);

    // Replaced by another folder at the same path.
    ASSERT_TRUE(QDir().rename(repository, root + QStringLiteral("/work/Old")));
    // The path reads the same, so the text cannot tell the two folders apart and the stored
    // identity has to. The old folder was renamed, not deleted, which keeps the file system from
    // reusing its inode for the new one.
    ASSERT_TRUE(QDir().mkpath(repository));
    asking.selectEntry(repository);
    EXPECT_EQ(asking.folder(), std::nullopt);
    EXPECT_EQ(asking.message(), QStringLiteral("The saved folder at ") + repository + failed);
    EXPECT_EQ(asking.library().entries.first().path, repository) << "the entry stays";

    // A path that now leads elsewhere through a link.
    const QString linked = root + QStringLiteral("/work/Linked");
    ASSERT_TRUE(QDir().mkpath(linked));
    // Choosing it stores path and identity. After the rename the link still leads to that very
    // folder, but its canonical path is now work/Target, so the stored path no longer matches.
    asking.chooseFolder(linked);
    ASSERT_TRUE(QDir().rename(linked, root + QStringLiteral("/work/Target")));
    test::makeLink(root + QStringLiteral("/work/Target"), linked);
    asking.selectEntry(linked);
    EXPECT_EQ(asking.folder(), std::nullopt) << "same folder, but its canonical path changed";
}

// Follows one library through pinning, unpinning and forgetting, with a refusal where the chosen
// folder has vanished in between.
TEST_F(RepositoryQuestionTest, PinningForgettingAndTheirRefusals)
{
    const QString other = root + QStringLiteral("/work/Other");
    ASSERT_TRUE(QDir().mkpath(other));
    RepositoryQuestion& asking = makeQuestion();
    asking.toggleDefault();
    EXPECT_EQ(asking.library().pinnedPath, std::nullopt) << "nothing chosen, nothing pinned";

    // Chosen first so that the library still holds an entry after repository is forgotten at the
    // end.
    asking.chooseFolder(other);
    asking.chooseFolder(repository);
    asking.toggleDefault();
    EXPECT_EQ(asking.library().pinnedPath, repository);
    asking.toggleDefault();
    EXPECT_EQ(asking.library().pinnedPath, std::nullopt);

    asking.chooseFolder(other);
    ASSERT_TRUE(QDir().rename(other, root + QStringLiteral("/work/Gone")));
    // The folder was captured while it existed; toggleDefault() looks again and refuses to pin a
    // path that no longer leads to it.
    asking.toggleDefault();
    EXPECT_EQ(asking.message(), QStringLiteral("This folder changed. Browse for it again before pinning."));
    EXPECT_EQ(asking.library().pinnedPath, std::nullopt);

    asking.chooseFolder(repository);
    asking.toggleDefault();
    asking.setMessage(QStringLiteral("note"));
    // Forgetting the chosen and pinned entry takes the folder, the pin and the message with it.
    asking.forget(repository);
    EXPECT_EQ(asking.folder(), std::nullopt);
    EXPECT_EQ(asking.library().pinnedPath, std::nullopt);
    EXPECT_EQ(asking.message(), std::nullopt);
    ASSERT_EQ(asking.library().entries.size(), 1);
    // This folder was renamed above, but its entry stays: a missing folder is not dropped from the
    // library by itself.
    EXPECT_EQ(asking.library().entries.first().path, other);
    EXPECT_EQ(RepositoryLibrary::decoded(
                  defaults()->value(QString::fromLatin1(RepositoryLibrary::kStorageKey)).toByteArray()),
              asking.library());
}

// Tries accepting, pinning and forgetting in turn on a library whose stored value cannot be read.
// Only the first has an effect, and only in memory.
TEST_F(RepositoryQuestionTest, AnUnreadableLibraryLivesInMemoryAndIsNeverOverwritten)
{
    const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
    defaults()->setValue(key, QStringLiteral("damaged"));
    RepositoryQuestion& asking = makeQuestion();
    EXPECT_EQ(asking.libraryIssue(), RepositoryLibrary::kReadIssue);

    asking.chooseFolder(repository);
    EXPECT_EQ(asking.library().entries.size(), 1) << "accepting still updates the library in memory";
    asking.toggleDefault();
    EXPECT_EQ(asking.library().pinnedPath, std::nullopt);
    asking.forget(repository);
    EXPECT_EQ(asking.library().entries.size(), 1);
    // The raw value is compared, not a decoded one, to show that none of the three operations
    // wrote over it.
    EXPECT_EQ(defaults()->value(key), QVariant(QStringLiteral("damaged")));
}

// One view of the defaults file for the run, and the question follows what
// another reader of it meets: a file found damaged at the Workspace's save
// stops the question's saves and its forgetting, and the reset that starts a
// new file takes the run's library there and lets the question forget again.
TEST_F(RepositoryQuestionTest, TheQuestionFollowsTheRunsDefaults)
{
    const QString key = QString::fromLatin1(RepositoryLibrary::kStorageKey);
    const std::shared_ptr<UserDefaults> shared = defaults();
    // Built by hand so that the question uses the same defaults object that the test goes on to
    // change.
    question = std::make_unique<RepositoryQuestion>(*store, service, shared, resources, operations());
    RepositoryQuestion& asking = *question;
    asking.chooseFolder(repository);
    ASSERT_EQ(asking.libraryIssue(), std::nullopt);
    {
        QFile file(defaultsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written straight to the file, behind the open defaults. The section header lacks its
        // closing bracket, so the content cannot be read as settings.
        file.write("[General\nwritten over\n");
    }
    // Changing an unrelated key gives sync() something to save, and in saving it meets the damaged
    // file.
    shared->setValue(QStringLiteral("CockpitWindow"), QByteArray("frame"));
    ASSERT_FALSE(shared->sync());
    ASSERT_TRUE(shared->isKept());
    // The question passes on the issue of the shared defaults, although nothing was called on the
    // question itself.
    EXPECT_EQ(asking.libraryIssue(), shared->issue());
    asking.forget(repository);
    EXPECT_EQ(asking.library().entries.size(), 1) << "refused while the file is kept";

    ASSERT_EQ(shared->resetWithBackup().failure, std::nullopt);
    EXPECT_EQ(asking.libraryIssue(), std::nullopt);
    // No question method has run since the reset, so the library in the new file was put there by
    // the reset.
    EXPECT_EQ(RepositoryLibrary::decoded(defaults()->value(key).toByteArray()), asking.library());
    asking.forget(repository);
    EXPECT_TRUE(asking.library().entries.isEmpty());
    EXPECT_EQ(RepositoryLibrary::decoded(defaults()->value(key).toByteArray()), asking.library());
}

// ---- the gates of ask() ----

TEST_F(RepositoryQuestionTest, GatesAreCheckedInOrderAndChangeOnlyTheMessage)
{
    // Bits, so a row can break several gates at once. The expected sentence is that of the
    // earliest broken gate, which is how the rows fix the order: folder, agent, question,
    // temporary folder, runtime, private folder.
    enum Break : unsigned {
        NoFolder = 1U << 0,
        FolderMoved = 1U << 1,
        NoAgent = 1U << 2,
        BlankQuestion = 1U << 3,
        NulQuestion = 1U << 4,
        LongQuestion = 1U << 5,
        NoTemporary = 1U << 6,
        NoRuntime = 1U << 7,
        NoPrivateFolder = 1U << 8,
    };
    // With a maximum of N bytes this is N - 2 letters of one byte and one letter of two: exactly N
    // bytes in N - 1 characters.
    const QString limit = QString(RepositoryQuestion::kMaximumQuestionBytes - 2, u'a') + QStringLiteral("\u00e9");
    const struct {
        const char* name;
        unsigned breaks;
        QString expected;
    } cases[] = {
        {"no folder comes first", NoFolder | NoAgent | BlankQuestion | NoTemporary, kNoFolder},
        {"a folder moved since it was chosen", FolderMoved | NoAgent, kNoFolder},
        {"no agent before the question", NoAgent | BlankQuestion | NoTemporary, kNoAgent},
        {"a blank question", BlankQuestion | NoTemporary | NoRuntime, kBadQuestion},
        {"a question with NUL", NulQuestion | NoTemporary, kBadQuestion},
        {"a question one byte over", LongQuestion | NoTemporary, kBadQuestion},
        {"no temporary folder before the runtime", NoTemporary | NoRuntime, kNoTemporary},
        {"no runtime", NoRuntime | NoPrivateFolder, kChanged},
        {"no private folder", NoPrivateFolder, kNoPrivate},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // These three switches are set before readyQuestion() makes the question, because they
        // describe the surroundings it is built in.
        temporary = test.breaks & NoTemporary ? root + QStringLiteral("/absent") : home.runtimeDir();
        resources = test.breaks & NoRuntime ? std::nullopt : std::optional(appfolders::resourcesFolder());
        failCreate = test.breaks & NoPrivateFolder;
        // Puts back the folder that a row may have renamed away.
        ASSERT_TRUE(QDir().mkpath(repository));
        RepositoryQuestion& asking = readyQuestion();
        if (test.breaks & NoFolder) {
            asking.setFolder(std::nullopt);
        }
        if (test.breaks & FolderMoved) {
            // Renamed after it was chosen, so the question still holds a reference that was good
            // once. ask() has to look at the folder again.
            ASSERT_TRUE(QDir().rename(repository, root + QStringLiteral("/work/Elsewhere")));
        }
        if (test.breaks & NoAgent) {
            // An id that is not on offer is refused with the same sentence as no agent.
            asking.setAgentID(Uuid::generate());
        }
        if (test.breaks & BlankQuestion) {
            // The line separator U+2028 counts as blank too, along with the space, newline and
            // tab.
            asking.setQuestion(QStringLiteral(" \n\t\u2028 "));
        }
        if (test.breaks & NulQuestion) {
            asking.setQuestion(QStringLiteral("where") + QChar(u'\0') + QStringLiteral("is it"));
        }
        if (test.breaks & LongQuestion) {
            // One byte over the limit, yet just N characters for a limit of N bytes, so a check
            // that counted characters would let it through.
            asking.setQuestion(limit + u'b');
        }
        // Taken after the breaks, so the comparison below covers what ask() does and not what the
        // row did.
        const std::optional<ImprovementProjectReference> folderBefore = asking.folder();
        const std::optional<Uuid> agentBefore = asking.agentID();
        const QString questionBefore = asking.question();

        asking.ask();
        EXPECT_EQ(asking.message(), test.expected);
        EXPECT_FALSE(asking.running());
        EXPECT_EQ(asking.folder(), folderBefore);
        EXPECT_EQ(asking.agentID(), agentBefore);
        EXPECT_EQ(asking.question(), questionBefore);
        // Gives a task that was started in spite of the refusal the chance to reach the service
        // before the calls are counted.
        test::drainPostedEvents();
        EXPECT_TRUE(service->calls.empty());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
        // Removes the renamed folder, so the next row starts from the same tree.
        QDir(root + QStringLiteral("/work/Elsewhere")).removeRecursively();
    }
}

TEST_F(RepositoryQuestionTest, AQuestionOfExactlyTheLimitIsSentTrimmed)
{
    const QString limit = QString(RepositoryQuestion::kMaximumQuestionBytes - 2, u'a') + QStringLiteral("\u00e9");
    // The blanks add 3 bytes in front and 4 behind, as the no-break space takes two. The text as
    // typed is therefore 7 bytes too long, and the limit must be applied after trimming.
    RepositoryQuestion& asking = readyQuestion(QStringLiteral("\n  ") + limit + QStringLiteral(" \u00a0\n"));
    asking.ask();
    ASSERT_TRUE(asking.running());
    ASSERT_TRUE(waitForCall());
    EXPECT_EQ(service->calls.front().prompt, limit);
    EXPECT_EQ(asking.question(), QStringLiteral("\n  ") + limit + QStringLiteral(" \u00a0\n")) << "kept as edited";
}

// ---- a started question ----

TEST_F(RepositoryQuestionTest, ABundledQuestionRunsInAPrivateFolderAllowingOnlyTheRepository)
{
    RepositoryQuestion& asking = readyQuestion();
    // A message from earlier, to show that a question that starts clears it.
    asking.setMessage(QStringLiteral("earlier"));
    int runningChanges = 0;
    QObject::connect(&asking, &RepositoryQuestion::runningChanged, [&] { ++runningChanges; });
    asking.ask();
    EXPECT_TRUE(asking.running());
    EXPECT_EQ(asking.message(), std::nullopt);
    EXPECT_TRUE(service->calls.empty()) << "the question's task starts after ask() returns";
    // The private folder is made within ask() itself, before the task has run.
    ASSERT_EQ(created.size(), 1);
    const QString folder = created.front();
    EXPECT_TRUE(folder.startsWith(temporary + QStringLiteral("/scrivlet-question-")));
    const QString uuid = folder.mid(temporary.size() + QStringLiteral("/scrivlet-question-").size());
    ASSERT_TRUE(Uuid::parse(uuid));
    // Parsing and printing again gives the upper-case form, so the folder name must have used it
    // already.
    EXPECT_EQ(uuid, Uuid::parse(uuid)->upperText());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    // The mask includes the setuid, setgid and sticky bits, so the mode has to be exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700U);

    ASSERT_TRUE(waitForCall());
    const auto& call = service->calls.front();
    // The question was typed with blanks around it; they are gone from the prompt.
    EXPECT_EQ(call.prompt, QStringLiteral("Where is the entry point?"));
    EXPECT_EQ(call.instruction, RepositoryQuestion::instruction());
    EXPECT_EQ(call.instruction.name, QStringLiteral("Ask a Repository"));
    EXPECT_TRUE(call.instruction.instructionText.endsWith(QStringLiteral("Never invent a citation.")));
    // Three line breaks, so the instruction has four lines.
    EXPECT_EQ(call.instruction.instructionText.count(u'\n'), 3);
    ASSERT_TRUE(call.configuration);
    EXPECT_EQ(call.configuration->project, asking.folder());
    EXPECT_EQ(call.configuration->execution->projectDirectory, repository);
    EXPECT_EQ(questionFolderOf(call), folder);
    EXPECT_EQ(*call.configuration->launch->consumerConfigDirectory, folder + QStringLiteral("/clients"));
    ASSERT_TRUE(call.consumerFile) << "the consumer configuration is written before the request";
    const auto document = nlohmann::json::parse(call.consumerFile->toStdString());
    // The list holds the chosen repository and nothing else, so another folder added to it would
    // fail here.
    EXPECT_EQ(document.at("allowed_roots"), nlohmann::json::array({repository.toStdString()}));

    service->answer(resultOf(QStringLiteral("It starts in `src/main.cpp:12`.")));
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(asking.answer(), QStringLiteral("It starts in `src/main.cpp:12`."));
    EXPECT_EQ(asking.message(), std::nullopt);
    // Removed once, and it is the folder made for this question.
    EXPECT_EQ(removed, QStringList{folder});
    EXPECT_TRUE(leftovers().isEmpty());
    // One signal for the start and one for the end.
    EXPECT_EQ(runningChanges, 2);
}

// Shows which texts count as carrying a reference, and that a warning goes beside the answer
// instead of replacing it.
TEST_F(RepositoryQuestionTest, AnswersAreShownWithTheirWarnings)
{
    // A reference is a word, a colon and a line number above zero: x:9 is enough, and the time
    // 10:15 passes as well, while notes.txt:0 does not. In the last row a valid reference does not
    // help, because the warning about a partial answer comes first.
    const struct {
        const char* text;
        bool incomplete;
        std::optional<QString> expected;
    } cases[] = {
        {"See README.md:12.", false, std::nullopt},
        {"Only notes.txt:0 mentions it.", false, kNoReference},
        {"No reference at all: none.", false, kNoReference},
        {"It ran at 10:15.", false, std::nullopt},
        {"x:9", false, std::nullopt},
        {"", false, kNoReference},
        {"Partial, but README.md:3", true, kPartial},
    };
    // One question serves all rows, so each answer and message has to replace the one before.
    makeQuestion();
    question->begin(QStringLiteral("q"));
    question->chooseFolder(repository);
    for (const auto& test : cases) {
        answerOnce(QString::fromUtf8(test.text), test.incomplete);
        // For the row with empty text this also shows that an empty answer is still an answer, not
        // a missing one.
        EXPECT_EQ(question->answer(), QString::fromUtf8(test.text)) << test.text;
        EXPECT_EQ(question->message(), test.expected) << test.text;
    }

    // A refused question leaves the earlier answer beside its sentence.
    question->setQuestion(QString());
    question->ask();
    EXPECT_EQ(question->answer(), QString::fromUtf8(cases[std::size(cases) - 1].text));
    EXPECT_EQ(question->message(), kBadQuestion);
}

// Lets a question that started fail at different points: in the service, in preparing the
// configuration, or because the folder moved. One expected sentence stands for each failure.
TEST_F(RepositoryQuestionTest, FailuresBecomeOneSentence)
{
    using Prepare = decltype(prepare);
    // Makes a preparation that ignores its arguments and returns the given error, so a row needs
    // to name just that error.
    const auto refusing = [](QuirnConsumerConfigurationError error) -> Prepare {
        return [error](auto&&...) -> std::expected<void, QuirnConsumerConfigurationError> {
            return std::unexpected(error);
        };
    };
    const auto failed = [](ImprovementError error) { return test::QuestionOutcome(std::unexpected(error)); };
    const struct {
        const char* name;
        Prepare prepare;
        bool folderChangesOnStart;
        std::optional<test::QuestionOutcome> serviceOutcome;  // none: the service is never reached
        QString expected;
    } cases[] = {
        {"the service's error", {}, false, failed(ScrivletError::timeout()), ScrivletError::timeout().userMessage()},
        {"the service's failure after the runtime answered", {}, false,
         failed(ImprovementFailure(ScrivletError::improvementFailure(QStringLiteral("It broke.")), std::nullopt,
                                   std::nullopt)),
         QStringLiteral("It broke.")},
        {"the service reports cancellation", {}, false, failed(CancellationError{}), kCancelled},
        {"a preserved consumer configuration", refusing(QuirnSetupError::ProtectedConfiguration), false,
         std::nullopt, guidance(QuirnSetupError::ProtectedConfiguration)},
        {"an unreadable consumer configuration", refusing(QuirnProtocolError::invalidResponse()), false,
         std::nullopt, kUnexpected},
        {"the folder changed before the preparation", {}, true, std::nullopt,
         guidance(QuirnSetupError::NativeMissing)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        prepare = test.prepare;
        // A new service for the row, so its calls can be counted from zero.
        service = std::make_shared<test::FakeQuestionService>();
        // Undoes a rename made by a row, so that repository is in place for the next question.
        QDir(root + QStringLiteral("/work/Renamed")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(repository));
        RepositoryQuestion& asking = readyQuestion();
        if (test.folderChangesOnStart) {
            // The signal arrives when ask() has passed its gates but the task has not run, which
            // is the moment the folder has to vanish. It also comes at the end of the run, and the
            // check of running() keeps that one from renaming.
            QObject::connect(&asking, &RepositoryQuestion::runningChanged, [&] {
                if (asking.running()) {
                    QDir().rename(repository, root + QStringLiteral("/work/Renamed"));
                }
            });
        }
        asking.ask();
        // The gates let the question through in all rows, so the sentence found later comes from
        // the task.
        ASSERT_TRUE(asking.running());
        if (test.serviceOutcome) {
            ASSERT_TRUE(waitForCall());
            service->answer(*test.serviceOutcome);
        }
        ASSERT_TRUE(waitUntilSettled());
        EXPECT_EQ(asking.message(), test.expected);
        EXPECT_EQ(asking.answer(), std::nullopt);
        // Failures in the preparation must come before the request is sent, so those rows expect
        // no call at all.
        EXPECT_EQ(service->calls.size(), test.serviceOutcome ? 1U : 0U);
        EXPECT_TRUE(leftovers().isEmpty()) << "the question folder is removed";
    }
}

// An agent without an executable is still offered and passes the gates; the lack shows when the
// executable is looked up.
TEST_F(RepositoryQuestionTest, WithoutAnExecutableTheQuestionNeverReachesTheService)
{
    store->updateSettings([&](AppSettings& settings) {
        ImprovementExecutionSettings execution = bundledClaude();
        // With no path configured, the resolver below is handed an empty string and has to find
        // the agent by its family.
        execution.nativeExecutablePath.reset();
        settings.improvementExecution = execution;
    });
    RepositoryQuestion::Operations made = operations();
    made.resolveAgent = [](AgentFamily family, const QString& configured) -> std::optional<ExecutableReference> {
        EXPECT_EQ(family, AgentFamily::Claude);
        EXPECT_EQ(configured, QString());
        return std::nullopt;
    };
    // Built by hand because the changed operations have to be given to the constructor.
    question = std::make_unique<RepositoryQuestion>(*store, service, defaults(), resources, made);
    question->begin(QStringLiteral("q"));
    question->chooseFolder(repository);
    question->ask();
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(question->message(), guidance(QuirnSetupError::NativeMissing));
    EXPECT_TRUE(service->calls.empty());
    // The private folder does not survive this early end either.
    EXPECT_TRUE(leftovers().isEmpty());
}

// ---- cancellation ----

TEST_F(RepositoryQuestionTest, CancellingAtEachWaitEndsWithQuestionCancelled)
{
    // The places where a run can be waiting, in the order it reaches them, with a result that
    // comes after the cancellation as the last.
    enum class When { BeforeTheTaskStarts, DuringThePreparation, DuringTheRequest, BeforeALateResult };
    const struct {
        const char* name;
        When when;
        bool serviceReached;
    } cases[] = {
        {"right after ask()", When::BeforeTheTaskStarts, false},
        {"while the consumer configuration is prepared", When::DuringThePreparation, false},
        {"while the service runs the request", When::DuringTheRequest, true},
        {"a result arriving after the cancellation is dropped", When::BeforeALateResult, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        service = std::make_shared<test::FakeQuestionService>();
        // In the last row the fake must keep quiet when cancelled, so that the test can send a
        // result of its own afterwards.
        service->cancelAnswers = test.when != When::BeforeALateResult;
        // The preparation runs on a thread of its own and waits there until
        // the test lets it go; the latch is let go whatever happens.
        auto entered = std::make_shared<std::atomic<bool>>(false);
        // Both are shared and captured by value, so the preparing thread can still use them if
        // this row has already ended.
        auto release = std::make_shared<std::latch>(1);
        // A failed ASSERT leaves the test at once, and the preparing thread would then wait
        // forever. The destructor lets it go, but first checks whether that has been done, because
        // a latch must not be counted below zero.
        const struct ReleaseOnExit {
            std::latch& latch;
            ~ReleaseOnExit()
            {
                if (!latch.try_wait()) {
                    latch.count_down();
                }
            }
        } releaseOnExit{*release};
        // Clears the blocking preparation, so the rows after it run the normal one.
        prepare = {};
        if (test.when == When::DuringThePreparation) {
            prepare = [entered, release](const QString& directory, const QString& cli,
                                         const ExecutableReference& executable,
                                         const std::optional<ImprovementProjectReference>& root) {
                entered->store(true);
                release->wait();
                // Once released it does the real work, so a success comes back and the
                // cancellation alone can stop the question.
                return QuirnConsumerConfiguration::prepare(directory, cli, executable, root);
            };
        }
        removed.clear();
        RepositoryQuestion& asking = readyQuestion();
        asking.ask();
        ASSERT_TRUE(asking.running());
        switch (test.when) {
        case When::BeforeTheTaskStarts:
            asking.cancel();
            break;
        case When::DuringThePreparation:
            // Waits until the thread is inside the preparation; an earlier cancel would repeat the
            // first row.
            ASSERT_TRUE(test::runEventLoopUntil([&] { return entered->load(); }));
            asking.cancel();
            // Released after the cancel, so the preparation finishes for a question that is
            // already cancelled.
            release->count_down();
            break;
        case When::DuringTheRequest:
            ASSERT_TRUE(waitForCall());
            asking.cancel();
            break;
        case When::BeforeALateResult:
            ASSERT_TRUE(waitForCall());
            asking.cancel();
            // A complete answer with a valid reference, so the cancellation is the one reason left
            // for dropping it.
            service->answer(resultOf(QStringLiteral("Too late, README.md:1")));
            break;
        }
        EXPECT_TRUE(asking.running()) << "running ends only with the task's cleanup";
        ASSERT_TRUE(waitUntilSettled());
        EXPECT_EQ(asking.message(), kCancelled);
        EXPECT_EQ(asking.answer(), std::nullopt);
        EXPECT_EQ(service->calls.size(), test.serviceReached ? 1U : 0U);
        // The service is told of the cancellation once in each row, even when no request had
        // reached it.
        EXPECT_EQ(service->cancels, 1);
        EXPECT_EQ(removed.size(), 1);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// Fails the removal after a cancelled run and after an answered one, to show that the sentence
// about the folder is added to a message or stands alone.
TEST_F(RepositoryQuestionTest, AFolderThatCannotBeRemovedIsReportedAfterTheSentence)
{
    failRemove = true;
    RepositoryQuestion& asking = readyQuestion();
    asking.ask();
    asking.cancel();
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(asking.message(), kCancelled + u' ' + kNotRemoved);

    // The same question can be asked again although a folder was left behind. The cancelled one
    // never reached the service, so this is its first call.
    answerOnce(QStringLiteral("See a.txt:4"));
    EXPECT_EQ(asking.answer(), QStringLiteral("See a.txt:4"));
    // The answer has its reference and brings no warning of its own, and the earlier sentences are
    // gone.
    EXPECT_EQ(asking.message(), kNotRemoved);
    // The switch kept these folders on disk, so the test removes them itself.
    for (const QString& left : leftovers()) {
        QDir(temporary + u'/' + left).removeRecursively();
    }
}

// ---- while running ----

TEST_F(RepositoryQuestionTest, WhileRunningOnlyCancelShutdownAndTheSettersAct)
{
    const QString other = root + QStringLiteral("/work/Other");
    ASSERT_TRUE(QDir().mkpath(other));
    RepositoryQuestion& asking = readyQuestion();
    asking.ask();
    ASSERT_TRUE(waitForCall());
    // Held by value, so a change made by one of the calls below would show up in the comparison.
    const RepositoryLibrary library = asking.library();
    const auto folder = asking.folder();

    // These six calls are ignored during a run without a message. Two of them name folders that
    // would be accepted at another time.
    asking.begin(QStringLiteral("new"));
    asking.chooseFolder(other);
    asking.selectEntry(repository);
    asking.toggleDefault();
    asking.forget(repository);
    asking.ask();
    EXPECT_EQ(asking.question(), QStringLiteral("  Where is the entry point?\n"));
    EXPECT_EQ(asking.folder(), folder);
    EXPECT_EQ(asking.library(), library);
    EXPECT_EQ(asking.message(), std::nullopt);
    // A second task would start from the event loop, so the queue is emptied before the calls are
    // counted.
    test::drainPostedEvents();
    EXPECT_EQ(service->calls.size(), 1U);

    // The setters still work during a run, and the run goes on regardless.
    asking.setQuestion(QStringLiteral("edited"));
    asking.setFolder(std::nullopt);
    EXPECT_EQ(asking.question(), QStringLiteral("edited"));
    EXPECT_EQ(asking.folder(), std::nullopt);

    // The question hands out the ticket of its service, so the caller can follow the shutdown of
    // that service.
    EXPECT_EQ(asking.beginShutdown(), service->ticket);
    EXPECT_EQ(service->shutdowns, 1);
    // The answer comes after the shutdown began and is dropped just as after cancel().
    service->answer(resultOf(QStringLiteral("README.md:2")));
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(asking.message(), kCancelled) << "shutdown cancels the question's task";
    EXPECT_EQ(asking.answer(), std::nullopt);
}

// An external runtime gets its own executable and the repository, but no private folder and no
// prepared configuration.
TEST_F(RepositoryQuestionTest, AnExternalRuntimeQuestionOwnsNoFolder)
{
    const QString runtime = root + QStringLiteral("/tools/quirn");
    test::writeFile(runtime, "#!/bin/sh\nexit 0\n", 0755);
    store->updateSettings([&](AppSettings& settings) {
        ImprovementExecutionSettings execution = bundledClaude();
        execution.runtime = ImprovementExecutionSettings::Runtime::External;
        execution.executablePath = runtime;
        settings.improvementExecution = execution;
    });
    // Fails the test if it is called at all. It still returns success, so the rest of the test can
    // go on.
    prepare = [](auto&&...) -> std::expected<void, QuirnConsumerConfigurationError> {
        ADD_FAILURE() << "nothing is prepared for an external runtime";
        return {};
    };
    RepositoryQuestion& asking = readyQuestion();
    asking.ask();
    ASSERT_TRUE(waitForCall());
    ASSERT_TRUE(service->calls.front().configuration);
    // The configured runtime is what gets launched, not the agent's tool.
    EXPECT_EQ(service->calls.front().configuration->launch->executable.path, runtime);
    EXPECT_EQ(service->calls.front().configuration->project, asking.folder());
    service->answer(resultOf(QStringLiteral("lib.rs:7")));
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(asking.answer(), QStringLiteral("lib.rs:7"));
    // Both lists are empty: no folder was made, so there was none to remove.
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
}

// ---- the user's defaults ----

TEST(RepositoryQuestionDefaultsTest, TheDefaultsFileFollowsTheConfigurationFolder)
{
    // The configuration folder counts when it is an absolute path. An empty or relative one falls
    // back to .config in the home folder, and without a home there is no file name at all.
    const struct {
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/Scrivlet/Scrivlet.conf"},
        {"", "/home/u", "/home/u/.config/Scrivlet/Scrivlet.conf"},
        {"relative", "/home/u", "/home/u/.config/Scrivlet/Scrivlet.conf"},
        {"", "", ""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(RepositoryQuestion::standardDefaultsFile(QString::fromUtf8(test.xdgConfigHome),
                                                           QString::fromUtf8(test.home)),
                  QString::fromUtf8(test.expected))
            << test.xdgConfigHome << " " << test.home;
    }

    // Points the environment at a temporary home, so the write below does not touch the real
    // settings of whoever runs the test.
    const test::TemporaryHome home;
    RepositoryQuestion::standardDefaults()->setValue(QStringLiteral("probe"), 1);
    EXPECT_TRUE(QFileInfo::exists(home.configHome() + QStringLiteral("/Scrivlet/Scrivlet.conf")))
        << "written where the environment says now";
    const auto mode = [](const QString& path) {
        struct stat status {};
        // A path that cannot be read gives 0, which matches neither of the modes expected below.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
    };
    EXPECT_EQ(mode(home.configHome() + QStringLiteral("/Scrivlet/Scrivlet.conf")), 0600u)
        << "the file is the user's alone";
    // The folder is closed to others as well; 0700 keeps the search bit its owner needs to reach
    // the file.
    EXPECT_EQ(mode(home.configHome() + QStringLiteral("/Scrivlet")), 0700u);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
