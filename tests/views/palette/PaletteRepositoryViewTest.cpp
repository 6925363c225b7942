// The palette's repository section in the palette's window, over the real
// palette and a repository question whose service the test answers: its faces
// as the question moves, the controls and keys, the library list, and renders
// of each face in both appearances.
#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "services/palette/PaletteRepositoryTesting.h"
#include "support/WidgetRendering.h"
#include "views/palette/AgentPicker.h"
#include "views/palette/CommandPaletteView.h"
#include "views/palette/PalettePanelWindow.h"
#include "views/palette/PaletteRepositoryView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Face = PaletteRepositoryContent::Face;

class PaletteRepositoryViewTest : public RepositoryPaletteTest {
protected:
    PaletteRepositoryViewTest()
    {
        offerAgent();
        make();
        PalettePanelWindow::Environment environment;
        environment.clock = &clock;
        environment.scheduler = &scheduler;
        environment.screens = [] {
            return std::vector<PalettePanelGeometry::Screen>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        };
        environment.primaryScreen = [] { return std::size_t(0); };
        environment.pointer = [] { return QPointF(100, 100); };
        environment.reduceMotion = [] { return true; };
        window = std::make_unique<PalettePanelWindow>(*palette, *settings, *jobs, environment);
        attach();
        palette->show();
        palette->openRepositoryQuestion(true);
        settle();
    }

    // The window's panel, with the folder chooser answered by the test.
    void attach()
    {
        CommandPaletteController::Panel panel = window->panel();
        panel.chooseFolder = [this](std::function<void(std::optional<QString>)> chosen) {
            folderChoice = std::move(chosen);
        };
        palette->setPanel(panel);
    }

    // The forget buttons on screen (a replaced list goes later).
    std::vector<QAbstractButton*> forgetButtons()
    {
        std::vector<QAbstractButton*> shown;
        for (QAbstractButton* button : view().findChildren<QAbstractButton*>(QStringLiteral("repositoryForget"))) {
            if (button->isVisibleTo(window.get())) {
                shown.push_back(button);
            }
        }
        return shown;
    }

    ~PaletteRepositoryViewTest() override
    {
        window.reset();
        drainPostedEvents();
    }

    void settle()
    {
        scheduler.runDue();
        drainPostedEvents();
    }

    PaletteRepositoryView& view() { return *window->view().repositoryView(); }

    template <class T = QWidget>
    T* find(const char* name)
    {
        return view().findChild<T*>(QString::fromLatin1(name));
    }

    // Whether the named widget is drawn now.
    bool shown(const char* name)
    {
        QWidget* widget = find(name);
        return widget && widget->isVisibleTo(window.get());
    }

    void click(const char* name)
    {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isVisibleTo(window.get())) << name;
        button->click();
        settle();
    }

    void type(const QString& text)
    {
        PaletteTextSession& editor = palette->questionEditor();
        editor.select({0, editor.text().size()});
        ASSERT_TRUE(editor.insertText(text));
        settle();
    }

    void keep(const QString& name)
    {
        for (const auto appearance : {PaletteAppearance::Light, PaletteAppearance::Dark}) {
            settings->updateSettings([&](AppSettings& document) { document.paletteAppearance = appearance; });
            settle();
            keepRender(window->grab().toImage(), QStringLiteral("palette-repository-") + name +
                                                     (appearance == PaletteAppearance::Dark ? QStringLiteral("-dark")
                                                                                     : QStringLiteral("-light")));
        }
    }

    std::unique_ptr<PalettePanelWindow> window;
};

TEST_F(PaletteRepositoryViewTest, EachFaceFollowsTheQuestion)
{
    ASSERT_TRUE(window->view().repositoryView());
    EXPECT_TRUE(window->view().currentSection()->isAncestorOf(&view()));
    EXPECT_EQ(window->view().footerHints(), (std::vector<std::pair<QString, QString>>{{QStringLiteral("\u238B"), QStringLiteral("hide")}}));
    EXPECT_EQ(find<KitText>("repositoryTitle")->text(), u"Ask a Repository");
    EXPECT_TRUE(shown("repositoryForm"));
    EXPECT_FALSE(shown("repositoryAnswerFace"));
    EXPECT_FALSE(shown("repositoryLibrary"));
    EXPECT_FALSE(shown("repositorySetUpAgents")) << "the offered agent is chosen";
    EXPECT_FALSE(shown("repositoryPin")) << "no folder yet";
    EXPECT_TRUE(view().placeholderShown());
    EXPECT_FALSE(find<StyledButton>("repositoryAsk")->isEnabled());
    EXPECT_EQ(find<StyledButton>("repositoryAsk")->title(), u"Ask Ctrl+\u23CE");
    keep(QStringLiteral("empty"));

    question->chooseFolder(repository);
    type(QStringLiteral("Where is the entry point?"));
    EXPECT_FALSE(view().placeholderShown());
    EXPECT_TRUE(find<StyledButton>("repositoryAsk")->isEnabled());
    EXPECT_EQ(find<SelectableText>("repositoryFolder")->text(), question->folder()->path);
    EXPECT_EQ(find<QPushButton>("repositoryPin")->accessibleName(), u"Pin as Default");
    keep(QStringLiteral("form"));

    click("repositoryAsk");
    ASSERT_TRUE(question->running());
    ASSERT_TRUE(runEventLoopUntil([&] { return !questionService->calls.empty(); }));
    settle();
    EXPECT_TRUE(shown("repositoryAnswerFace"));
    EXPECT_FALSE(shown("repositoryForm"));
    EXPECT_TRUE(shown("repositoryRunning"));
    EXPECT_TRUE(shown("repositoryHourglass")) << "reduce motion keeps the sign still";
    EXPECT_FALSE(shown("repositorySpinner"));
    EXPECT_FALSE(shown("repositoryNewQuestion"));
    EXPECT_EQ(find<KitText>("repositoryAnswerQuestion")->text(), u"Where is the entry point?");
    keep(QStringLiteral("running"));

    // Back leaves for the search while the run goes on; coming back shows it.
    click("repositoryBack");
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    EXPECT_TRUE(question->running());
    palette->openRepositoryQuestion(false);
    settle();
    EXPECT_TRUE(shown("repositoryRunning"));

    answer(QStringLiteral("It starts in src/main.cpp:12.\n\u00A0Second line\u2028kept."));
    settle();
    EXPECT_FALSE(shown("repositoryRunning"));
    EXPECT_EQ(find<SelectableText>("repositoryAnswer")->text(),
              u"It starts in src/main.cpp:12.\n\u00A0Second line\u2028kept.");
    EXPECT_EQ(find<SelectableText>("repositoryAnswer")->textFormat(), Qt::PlainText);
    keep(QStringLiteral("answer"));

    click("repositoryNewQuestion");
    EXPECT_TRUE(shown("repositoryForm"));
    EXPECT_TRUE(view().placeholderShown());
    EXPECT_TRUE(palette->questionEditor().text().isEmpty());
}

TEST_F(PaletteRepositoryViewTest, TheFormsControlsCallTheirActions)
{
    question->chooseFolder(repository);
    click("repositoryPin");
    EXPECT_EQ(question->library().pinnedPath, question->folder()->path);
    EXPECT_EQ(find<QPushButton>("repositoryPin")->accessibleName(), u"Unpin Default");
    click("repositoryPin");
    EXPECT_FALSE(question->library().pinnedPath);

    click("repositoryBrowse");
    ASSERT_TRUE(folderChoice);
    std::exchange(folderChoice, {})(other);
    settle();
    EXPECT_EQ(question->folder()->path, ImprovementProjectReference::capture(other)->path);

    // No agent chosen: Set Up Agents shows and leads to agent setup.
    question->setAgentID(std::nullopt);
    settle();
    EXPECT_FALSE(find<StyledButton>("repositoryAsk")->isEnabled());
    // The question's own picker chooses its agent, and the Improve choice stays.
    auto* picker = find<AgentPicker>("repositoryAgentPicker");
    ASSERT_TRUE(picker && picker->isVisibleTo(window.get()));
    EXPECT_EQ(picker->currentText(), u"Choose an agent");
    const auto improveChoice = settings->settings().selectedImprovementTargetID;
    QTest::keyClick(picker->popUp(), Qt::Key_End);
    ASSERT_FALSE(question->agents().isEmpty());
    EXPECT_EQ(question->agentID(), question->agents().back().id);
    EXPECT_EQ(settings->settings().selectedImprovementTargetID, improveChoice);
    question->setAgentID(std::nullopt);
    settle();
    click("repositorySetUpAgents");
    ASSERT_EQ(recoveriesOpened.size(), 1U);
    EXPECT_EQ(recoveriesOpened.front().action, ImprovementRecovery::Action::Setup);
}

TEST_F(PaletteRepositoryViewTest, TheLibraryListsSelectsAndForgetsFolders)
{
    click("repositoryOpenLibrary");
    EXPECT_EQ(find<KitText>("repositoryTitle")->text(), u"Repository Library");
    EXPECT_TRUE(shown("repositoryLibrary"));
    EXPECT_TRUE(view().entries().empty());
    EXPECT_EQ(find<KitText>("repositoryEmptyList")->text(), u"Browse for a repository to add it here.");
    EXPECT_EQ(QApplication::focusWidget(), view().filterField());
    keep(QStringLiteral("library-empty"));

    question->chooseFolder(repository);
    question->toggleDefault();
    question->chooseFolder(other);
    question->setFolder(std::nullopt);
    settle();
    ASSERT_EQ(view().entries().size(), 2U);
    EXPECT_EQ(view().entries()[0]->text(), u"Other");
    EXPECT_FALSE(view().entries()[0]->isDefault());
    EXPECT_EQ(view().entries()[1]->text(), u"MyApp");
    EXPECT_TRUE(view().entries()[1]->isDefault());
    EXPECT_FALSE(shown("repositoryEmptyList"));
    keep(QStringLiteral("library"));

    // The filter narrows the list; Return picks the one match and closes the list.
    QTest::keyClicks(view().filterField(), QStringLiteral("zz"));
    settle();
    EXPECT_EQ(palette->repositoryFilter(), u"zz");
    EXPECT_TRUE(view().entries().empty());
    EXPECT_EQ(find<KitText>("repositoryEmptyList")->text(), u"No matching repositories.");
    view().filterField()->clear();
    QTest::keyClicks(view().filterField(), QStringLiteral("my"));
    settle();
    ASSERT_EQ(view().entries().size(), 1U);
    QTest::keyClick(view().filterField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(palette->libraryOpen());
    EXPECT_TRUE(shown("repositoryForm"));
    EXPECT_EQ(question->folder()->path, question->library().pinnedPath);

    // A row click selects; the forget button removes its folder.
    click("repositoryOpenLibrary");
    EXPECT_TRUE(palette->repositoryFilter().isEmpty());
    ASSERT_EQ(view().entries().size(), 2U);
    const auto forgets = forgetButtons();
    ASSERT_EQ(forgets.size(), 2U);
    EXPECT_EQ(forgets[0]->accessibleName(), QStringLiteral("Forget ") + view().entries()[0]->path());
    EXPECT_EQ(forgets[0]->toolTip(), u"Remove this folder from the library");
    const QString forgotten = view().entries()[0]->path();
    forgets[0]->click();
    settle();
    ASSERT_EQ(view().entries().size(), 1U);
    const QString remaining = view().entries()[0]->path();
    EXPECT_NE(remaining, forgotten);
    view().entries()[0]->click();
    settle();
    EXPECT_FALSE(palette->libraryOpen());
    EXPECT_EQ(question->folder()->path, remaining);

    // Back on the library returns to the form; on the form it leaves for the search.
    click("repositoryOpenLibrary");
    click("repositoryBack");
    EXPECT_EQ(palette->mode(), PaletteMode::repository());
    EXPECT_TRUE(shown("repositoryForm"));
    click("repositoryBack");
    EXPECT_EQ(palette->mode(), PaletteMode::search());
}

TEST_F(PaletteRepositoryViewTest, KeysInItsFieldsReachThePalette)
{
    question->chooseFolder(repository);
    type(QStringLiteral("Where?"));
    ASSERT_EQ(window->view().focusTarget(), view().questionField());

    // Ctrl+Return in the question asks rather than breaking the line.
    QTest::keyClick(view().questionField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(question->running());
    EXPECT_EQ(question->question(), u"Where?");
    EXPECT_EQ(window->view().focusTarget(), nullptr) << "no editor on the answer face";
    question->cancel();
    ASSERT_TRUE(runEventLoopUntil([&] { return !question->running(); }));
    settle();

    // Escape in the filter closes the library; Escape on the form hides the palette.
    palette->openRepositoryLibrary();
    settle();
    QTest::keyClick(view().filterField(), Qt::Key_Escape);
    EXPECT_FALSE(palette->libraryOpen());
    EXPECT_EQ(palette->mode(), PaletteMode::repository());
    QTest::keyClick(view().questionField(), Qt::Key_Escape);
    EXPECT_EQ(palette->mode(), PaletteMode::hidden());
}

TEST_F(PaletteRepositoryViewTest, AnUnwritableLibraryShowsItsIssueUnderEveryFace)
{
    window.reset();
    QSettings(folder.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat)
        .setValue(QString::fromLatin1(RepositoryLibrary::kStorageKey), QByteArrayLiteral("not a library"));
    make();
    PalettePanelWindow::Environment environment;
    environment.scheduler = &scheduler;
    environment.reduceMotion = [] { return true; };
    window = std::make_unique<PalettePanelWindow>(*palette, *settings, *jobs, environment);
    attach();
    palette->show();
    palette->openRepositoryQuestion(true);
    question->chooseFolder(repository);
    settle();
    ASSERT_TRUE(question->libraryIssue());

    EXPECT_TRUE(shown("repositoryIssue"));
    EXPECT_EQ(find<KitText>("repositoryIssue")->text(), *question->libraryIssue());
    EXPECT_FALSE(shown("repositoryPin"));
    click("repositoryOpenLibrary");
    EXPECT_TRUE(shown("repositoryIssue"));
    EXPECT_EQ(view().entries().size(), 1U);
    EXPECT_TRUE(forgetButtons().empty());
    keep(QStringLiteral("library-issue"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
