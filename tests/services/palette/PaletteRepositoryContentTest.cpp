// What the palette's repository section shows, from the real palette and its
// question: which face, when Ask can be pressed, the folder controls and the
// library list.
#include "PaletteRepositoryTesting.h"

#include "services/palette/PaletteRepositoryContent.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Face = PaletteRepositoryContent::Face;

// Changes a real palette and its question step by step, and after a step reads a new
// PaletteRepositoryContent to see what the repository section would show. Content is a snapshot
// taken from the palette and the home folder, so a value read earlier says nothing about a later
// change. Tests that need library entries go through the question's chooseFolder(), while choose()
// sets the folder directly. Runs are answered or cancelled by the test itself, which is how the
// states during a run can be looked at.
class PaletteRepositoryContentTest : public RepositoryPaletteTest {
public:
    // The base constructor has set questionFactory and made the folders by now, so the palette can
    // be built here.
    PaletteRepositoryContentTest() { make().show(); }

    PaletteRepositoryContent content() const { return PaletteRepositoryContent::of(*palette, home); }

    // A path that cannot be captured leaves no folder chosen; the noFolder row below relies on
    // this by passing an empty string.
    void choose(const QString& path) { question->setFolder(ImprovementProjectReference::capture(path)); }

    // The parent of both repository and other. It exists because the base constructor made
    // work/MyApp with its parents.
    QString home = folder.filePath(QStringLiteral("work"));
};

TEST_F(PaletteRepositoryContentTest, TheFaceFollowsTheLibraryTheRunAndTheAnswer)
{
    // The agent is offered before the question opens, so that opening finds one to pick. Without
    // it askAndWait() would stop at its running() check.
    offerAgent();
    palette->openRepositoryQuestion(true);
    choose(repository);
    question->setQuestion(QStringLiteral("Where is main?"));
    EXPECT_EQ(content().face, Face::Question);
    EXPECT_EQ(content().title, QStringLiteral("Ask a Repository"));

    palette->openRepositoryLibrary();
    EXPECT_EQ(content().face, Face::Library);
    EXPECT_EQ(content().title, QStringLiteral("Repository Library"));
    palette->closeRepositoryLibrary();

    // The service now holds the request unanswered, so Face::Answer comes from the run alone,
    // before there is a text to show.
    askAndWait();
    EXPECT_EQ(content().face, Face::Answer);
    // The library cannot open over a running question, but an open one wins.
    palette->setLibraryOpen(true);
    EXPECT_EQ(content().face, Face::Library);
    palette->setLibraryOpen(false);
    answer(QStringLiteral("In src/main.cpp:3."));
    EXPECT_EQ(content().face, Face::Answer);

    // Opening the question again leaves the finished answer and returns to the form.
    palette->openRepositoryQuestion(true);
    EXPECT_EQ(content().face, Face::Question);

    // A run that ends without an answer goes back to the form.
    question->setQuestion(QStringLiteral("Again?"));
    askAndWait();
    question->cancel();
    // cancel() does not end the run at once; running() stays true until the cleanup is done, so
    // the face is read after this wait.
    ASSERT_TRUE(runEventLoopUntil([&] { return !question->running(); }));
    EXPECT_EQ(content().face, Face::Question);
    EXPECT_TRUE(question->message().has_value());
}

TEST_F(PaletteRepositoryContentTest, AskNeedsAFolderAnAgentAndANonBlankQuestion)
{
    offerAgent();
    palette->openRepositoryQuestion(true);
    ASSERT_TRUE(question->agentID());
    // Copied out because the rows below overwrite the question's agent, once with none.
    const Uuid offered = *question->agentID();
    struct Case {
        const char* name;
        bool folder;
        std::optional<Uuid> agent;
        QString question;
        bool askEnabled;
        bool agentsMissing;
        // Expected for a question without characters, not for a blank one: the blank row holds
        // five whitespace characters, so the placeholder is gone although Ask stays off.
        bool placeholder;
    };
    const Uuid gone = Uuid::generate();
    const Case cases[] = {
        {"ready", true, offered, QStringLiteral("Where?"), true, false, false},
        {"noFolder", false, offered, QStringLiteral("Where?"), false, false, false},
        {"noAgent", true, std::nullopt, QStringLiteral("Where?"), false, true, false},
        {"empty", true, offered, QString(), false, false, true},
        {"blank", true, offered, QStringLiteral(" \n\t\u2028 "), false, false, false},
        // A choice no longer offered still enables Ask; ask() refuses it with its own message.
        {"staleAgent", true, gone, QStringLiteral("Where?"), true, false, false},
        // No length check here: ask() refuses an overlong question.
        {"long", true, offered, QString(RepositoryQuestion::kMaximumQuestionBytes + 1, QLatin1Char('x')), true,
         false, false},
    };
    for (const Case& row : cases) {
        // Folder, agent and question are all set anew, so a row takes nothing over from the one
        // before.
        choose(row.folder ? repository : QString());
        question->setAgentID(row.agent);
        question->setQuestion(row.question);
        const auto shown = content();
        EXPECT_EQ(shown.askEnabled, row.askEnabled) << row.name;
        EXPECT_EQ(shown.agentsMissing, row.agentsMissing) << row.name;
        EXPECT_EQ(shown.placeholderShown, row.placeholder) << row.name;
    }

    // Without any agent on offer, a chosen one still counts as missing ones.
    settings->updateSettings([](AppSettings& document) { document.improvementExecution.reset(); });
    ASSERT_TRUE(question->agents().isEmpty());
    question->setAgentID(offered);
    // The staleAgent row also chose an agent not on offer and expected false, because another was
    // offered. Here the offered list is empty, and that decides.
    EXPECT_TRUE(content().agentsMissing);
}

TEST_F(PaletteRepositoryContentTest, ThePinFollowsTheDefaultAndTheScopeWarningTheFolder)
{
    palette->openRepositoryQuestion(true);
    EXPECT_FALSE(content().showsPin) << "no folder, no pin";

    // Goes through chooseFolder() because the library needs an entry: the default is looked up
    // among the matches further down.
    question->chooseFolder(repository);
    auto shown = content();
    EXPECT_TRUE(shown.showsPin);
    EXPECT_FALSE(shown.folderIsDefault);
    EXPECT_EQ(shown.pinTitle, QStringLiteral("Pin as Default"));
    EXPECT_EQ(shown.pinSymbol, QStringLiteral("pin"));
    // Compared with the captured folder, since capturing may turn the spelling in repository into
    // a canonical path.
    EXPECT_EQ(shown.folderPath, question->folder()->path);

    question->toggleDefault();
    shown = content();
    EXPECT_TRUE(shown.folderIsDefault);
    EXPECT_EQ(shown.pinTitle, QStringLiteral("Unpin Default"));
    EXPECT_EQ(shown.pinSymbol, QStringLiteral("pin.slash"));
    ASSERT_EQ(shown.matches.size(), 1);
    EXPECT_TRUE(shown.isDefault(shown.matches.front()));

    const QString canonicalHome = ImprovementProjectReference::capture(home)->path;
    const struct {
        QString folder;
        std::optional<QString> warning;
    } cases[] = {
        {QStringLiteral("/"), QStringLiteral("This selects the filesystem root and every folder beneath it; choose a "
                                             "narrower project when possible.")},
        {canonicalHome, QStringLiteral("This selects your entire home folder; choose a narrower project when possible.")},
        {folder.path(), QStringLiteral("This selects a parent of your home folder; choose a narrower project when "
                                       "possible.")},
        {repository, std::nullopt},
    };
    // With the temporary folder at /tmp/x, home is /tmp/x/work. Choosing /tmp/x warns of a parent
    // and /tmp/x/work of home itself, while /tmp/x/work/MyApp lies beneath home and gives no
    // warning.
    for (const auto& row : cases) {
        choose(row.folder);
        EXPECT_EQ(content().scopeWarning, row.warning) << row.folder.toStdString();
    }
}

TEST_F(PaletteRepositoryContentTest, TheLibraryListFiltersAndSaysWhyItIsEmpty)
{
    palette->openRepositoryQuestion(true);
    palette->openRepositoryLibrary();
    auto shown = content();
    EXPECT_TRUE(shown.matches.isEmpty());
    EXPECT_EQ(shown.emptyListText, QStringLiteral("Browse for a repository to add it here."));

    question->chooseFolder(repository);
    question->chooseFolder(other);
    palette->setRepositoryFilter(QString());
    shown = content();
    ASSERT_EQ(shown.matches.size(), 2);
    // The folder chosen last comes first, so Other stands before MyApp.
    EXPECT_EQ(shown.matches[0].name(), QStringLiteral("Other"));
    EXPECT_EQ(shown.matches[1].name(), QStringLiteral("MyApp"));
    EXPECT_FALSE(shown.emptyListText);
    EXPECT_TRUE(shown.showsForget);

    palette->setRepositoryFilter(QStringLiteral("nothing like it"));
    shown = content();
    // Both entries are still in the library and just the filter excludes them, hence a different
    // sentence from the one for an empty library.
    EXPECT_TRUE(shown.matches.isEmpty());
    EXPECT_EQ(shown.emptyListText, QStringLiteral("No matching repositories."));
}

TEST_F(PaletteRepositoryContentTest, ReturnInTheFilterSelectsOnlyASingleMatch)
{
    palette->openRepositoryQuestion(true);
    question->chooseFolder(repository);
    question->chooseFolder(other);
    // Cleared so that a folder found in the loop can only come from accepting the filter.
    question->setFolder(std::nullopt);
    // MyApp was chosen before Other and therefore sits second.
    const QString myApp = question->library().entries[1].path;
    palette->openRepositoryLibrary();

    // The empty filter matches two entries, zzz none and myapp one, whatever its case. The
    // selecting row has to stay last: it closes the library and sets a folder, which a later row
    // would inherit.
    const struct {
        const char* filter;
        bool selects;
    } cases[] = {{"", false}, {"zzz", false}, {"myapp", true}};
    for (const auto& row : cases) {
        palette->setRepositoryFilter(QString::fromUtf8(row.filter));
        palette->acceptRepositoryFilter();
        EXPECT_EQ(palette->libraryOpen(), !row.selects) << row.filter;
        EXPECT_EQ(question->folder().has_value(), row.selects) << row.filter;
    }
    EXPECT_EQ(question->folder()->path, myApp);
}

TEST_F(PaletteRepositoryContentTest, AnUnwritableLibraryHidesThePinAndForget)
{
    // A library key that holds no library: read as empty, kept in memory only.
    QSettings(folder.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat)
        .setValue(QString::fromLatin1(RepositoryLibrary::kStorageKey), QByteArrayLiteral("not a library"));
    // The palette from the constructor was built before the bad value was written, so a second one
    // is made to read it.
    make().show();
    ASSERT_TRUE(question->libraryIssue());
    palette->openRepositoryQuestion(true);
    question->chooseFolder(repository);
    const auto shown = content();
    EXPECT_FALSE(shown.showsPin);
    EXPECT_FALSE(shown.showsForget);
    // The chosen folder is still listed, from memory, although it can be neither pinned nor
    // forgotten.
    EXPECT_EQ(shown.matches.size(), 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
