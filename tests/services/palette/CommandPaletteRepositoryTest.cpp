/*
 * Drives the palette through its repository question: opening it from the search, asking, listing
 * remembered folders and choosing a new one. The tests act on the palette and then read the
 * question object, because the two have to agree on the text and the folder. The folder chooser is
 * played by a callback held in folderChoice, which a test calls with a path or with nullopt.
 * Escape and Ctrl+Return go through handleKey, so the step from a key to its effect is covered
 * too.
 */
#include "CommandPaletteTesting.h"

#include <QDir>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Each test starts from a palette that is already shown, since gtest builds a new fixture for
// every test.
class PaletteRepositoryTest : public PaletteTest {
public:
    PaletteRepositoryTest() { make().show(); }
};

TEST_F(PaletteRepositoryTest, OpeningSeedsTheQuestionFromTheQuery)
{
    struct Case {
        const char* name;
        QString query;
        bool startNew;
        QString inProgress; // a question typed earlier
        QString expected;
    };
    // An empty query keeps the earlier question, and startNew drops both. A query that matches the
    // start of the command's name, in any case, gives an empty question even over an earlier one,
    // but "as" is too short for that and is taken as the question itself.
    const std::vector<Case> cases = {
        {"commandName", QStringLiteral("ask"), false, QString(), QString()},
        {"commandNameAnyCase", QStringLiteral("ASK A REP"), false, QStringLiteral("old"), QString()},
        {"shortQuery", QStringLiteral("as"), false, QString(), QStringLiteral("as")},
        {"otherQuery", QStringLiteral("where is auth"), false, QStringLiteral("old"), QStringLiteral("where is auth")},
        {"keepsInProgress", QString(), false, QStringLiteral("Where is the parser?"),
         QStringLiteral("Where is the parser?")},
        {"startNew", QStringLiteral("where is auth"), true, QStringLiteral("old"), QString()},
    };
    for (const Case& row : cases) {
        // After the first pass the palette is still in repository mode, so newPrompt() takes it
        // out of there before the row sets its query.
        palette->newPrompt();
        palette->setQuery(row.query);
        question->setQuestion(row.inProgress);
        // Opened here so that the last check of the row can see that opening the question closes
        // it.
        palette->setLibraryOpen(true);

        palette->openRepositoryQuestion(row.startNew);
        EXPECT_EQ(palette->mode(), PaletteMode::repository()) << row.name;
        EXPECT_EQ(question->question(), row.expected) << row.name;
        EXPECT_EQ(palette->questionEditor().text(), row.expected) << row.name;
        EXPECT_FALSE(palette->libraryOpen()) << row.name;
    }
}

TEST_F(PaletteRepositoryTest, TheRepositoryRowAndKeysDriveTheQuestion)
{
    palette->setQuery(QStringLiteral("ask a"));
    ASSERT_EQ(palette->rows().front().kind, RowKind::Repository);
    palette->activate(palette->rows().front(), false);
    ASSERT_EQ(palette->mode(), PaletteMode::repository());

    // Ctrl+Return asks; without a folder the question says so.
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Return, Qt::ControlModifier), false));
    EXPECT_TRUE(question->message().has_value());
    EXPECT_FALSE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_N, Qt::ControlModifier), false));

    palette->openRepositoryLibrary();
    EXPECT_TRUE(palette->libraryOpen());
    // Escape goes back one layer at a time: the first press closes the list and keeps the mode,
    // the second hides the palette.
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    EXPECT_FALSE(palette->libraryOpen());
    EXPECT_EQ(palette->mode(), PaletteMode::repository());
    EXPECT_TRUE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

TEST_F(PaletteRepositoryTest, TheLibraryListOpensOnlyInRepositoryModeWithAnEmptyFilter)
{
    // The palette is still in search mode here, so the call has to do nothing.
    palette->openRepositoryLibrary();
    EXPECT_FALSE(palette->libraryOpen());

    palette->openRepositoryQuestion(true);
    // A leftover filter would hide folders when the list opens, so opening has to clear it.
    palette->setRepositoryFilter(QStringLiteral("old filter"));
    palette->openRepositoryLibrary();
    EXPECT_TRUE(palette->libraryOpen());
    EXPECT_TRUE(palette->repositoryFilter().isEmpty());

    // A remembered folder that is not there keeps the list open; the question says why.
    palette->selectRepository(folder.filePath(QStringLiteral("gone")));
    EXPECT_TRUE(palette->libraryOpen());
    EXPECT_FALSE(question->folder());
}

TEST_F(PaletteRepositoryTest, TheFolderChooserHoldsThePaletteUntilItAnswers)
{
    const QString chosen = folder.filePath(QStringLiteral("project"));
    // The folder has to exist, because a missing one is refused, as the test before shows.
    ASSERT_TRUE(QDir().mkpath(chosen));
    palette->openRepositoryQuestion(true);
    palette->openRepositoryLibrary();

    palette->browseRepository();
    ASSERT_TRUE(folderChoice);
    EXPECT_TRUE(palette->choosingRepository());
    // Takes the callback out and leaves folderChoice empty, so a second chooser would show up as a
    // new callback in it.
    auto firstChoice = std::exchange(folderChoice, {});
    palette->browseRepository();
    EXPECT_FALSE(folderChoice); // one chooser at a time
    EXPECT_FALSE(palette->handleKey(PaletteKeyEvent::press(Qt::Key_Escape), false));

    firstChoice(std::nullopt); // cancelled
    EXPECT_FALSE(palette->choosingRepository());
    EXPECT_FALSE(question->folder());
    EXPECT_TRUE(palette->libraryOpen());

    palette->browseRepository();
    ASSERT_TRUE(folderChoice);
    // Remembers the count so far, because earlier steps may have asked for the focus too; only an
    // increase after the choice matters.
    const int focused = focuses;
    folderChoice(chosen);
    ASSERT_TRUE(question->folder());
    EXPECT_FALSE(palette->libraryOpen());
    EXPECT_GT(focuses, focused);
}

TEST_F(PaletteRepositoryTest, TheQuestionEditorWritesTheQuestionAndRefusesNulSilently)
{
    palette->openRepositoryQuestion(true);
    PaletteTextSession& editor = palette->questionEditor();
    ASSERT_TRUE(editor.insertText(QStringLiteral("Where is the login handled?")));
    EXPECT_EQ(question->question(), u"Where is the login handled?");
    // This string holds one NUL character and is not empty. The insert has to fail, leave the
    // question as it was and raise no guidance.
    EXPECT_FALSE(editor.insertText(QString(QChar(0))));
    EXPECT_EQ(question->question(), u"Where is the login handled?");
    EXPECT_FALSE(palette->guidance());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
