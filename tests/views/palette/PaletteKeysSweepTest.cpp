// Every button of the palette, in each of its states, pressed by Space, by a
// click and by a screen reader through the running event loop: once the
// action has settled the keys are on the button while it remains, else where
// their next press changes no text and no saved data, and they are in view.
#include "PaletteViewsTesting.h"

#include "models/improve/ScrivletError.h"
#include "services/palette/PaletteRepositoryTesting.h"
#include "views/KeysSweep.h"

#include <QApplication>
#include <QFile>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

class PaletteKeysSweepTest : public PaletteViewsTest {
protected:
    // The palette and its window built anew, hidden first by the row before.
    void rebuild()
    {
        // A row before may have started an Improve: it ends.
        if (jobs->isRunning()) {
            for (const auto& service : services) {
                service->answer.complete(cancellation());
            }
            ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        }
        palette->hide();
        window.reset();
        palette.reset();
        drainPostedEvents();
        // A library of its own: a row before may have saved to it (a slot taken).
        recipes.reset();
        for (const QString& file : {u"recipes.sqlite"_s, u"recipes.sqlite-wal"_s, u"recipes.sqlite-shm"_s}) {
            QFile::remove(folder.filePath(file));
        }
        openRecipes();
        savePrompt(u"Release notes"_s, u"Write release notes for this diff."_s, QChar(u'1'));
        makeWindow();
    }

    void edit(const QString& draft)
    {
        palette->openEditor(draft, std::nullopt, std::nullopt);
        drainPostedEvents();
    }

    // An Improve of a draft on the default agent, answered by `outcome`; with
    // `away`, while the palette is hidden and another application takes the
    // clipboard (nothing is copied), and then shown again on the result.
    void improve(AttemptOutcome outcome, bool away = false)
    {
        edit(u"Fix the login bug in the sign-in form"_s);
        palette->selectTarget(ImprovementTarget::defaultID());
        const std::size_t index = services.size();
        palette->submit();
        ASSERT_TRUE(runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        if (away) {
            pasteboard->changeByAnotherApplication(u"elsewhere"_s);
            palette->hide();
            drainPostedEvents();
        }
        services[index]->answer.complete(std::move(outcome));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        scheduler.advance(std::chrono::seconds(1));
        history->flush();
        drainPostedEvents();
        if (away) {
            palette->showResult(std::nullopt, std::nullopt);
            drainPostedEvents();
        }
    }

    void toFront()
    {
        QApplication::setActiveWindow(window.get());
        drainPostedEvents();
    }
};

TEST_F(PaletteKeysSweepTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    // What goes to another window (Settings, the Workspace, Compare, Set Up
    // Agents) hides the palette, and the keys go with it: that window's own
    // sweep follows them. What opens another of the palette's faces opens it
    // on its field to type in, as a Workspace screen opens on its own.
    constexpr auto leaves = SweepExpect::LeavesWindow;
    constexpr auto opensField = SweepExpect::OpensField;
    const auto agentLink = u"scrivlet::PalettePlainButton agentLink \"Set up agents for Improve\" #1"_s;
    const QHash<QString, SweepExpect> editor = {
        {u"scrivlet::PalettePlainButton compare \"Compare\u2026 Alt+\u23CE\" #1"_s, leaves},
        {u"scrivlet::PalettePlainButton workspace \"Workspace\" #1"_s, leaves},
    };
    const QHash<QString, SweepExpect> result = {
        {u"scrivlet::StyledButton \"Regenerate Ctrl+R\" #1"_s, opensField},
        {u"scrivlet::StyledButton \"Compare Ctrl+L\" #1"_s, leaves},
        {u"scrivlet::PalettePlainButton new \"New Ctrl+N\" #1"_s, opensField},
    };
    QHash<QString, SweepExpect> strip = result;
    strip.insert(u"scrivlet::PalettePlainButton saveStripMoreOptions \"More Options\u2026\" #1"_s, leaves);
    QHash<QString, SweepExpect> completed = result;
    // Save opens the strip on the name it proposes; pressed again, it closes the strip.
    completed.insert(u"scrivlet::StyledButton \"Save Ctrl+S\" #1"_s, opensField);
    const std::vector<SweepScene> scenes = {
        {"empty",
         [] {},
         {{agentLink, leaves},
          {u"QAbstractButton command \"Compare\" #1"_s, leaves},
          {u"QAbstractButton command \"Workspace\" #1"_s, leaves},
          {u"QAbstractButton command \"Saved Prompts\" #1"_s, leaves},
          {u"QAbstractButton command \"Providers\" #1"_s, leaves},
          {u"QAbstractButton command \"History\" #1"_s, leaves},
          {u"QAbstractButton command \"Instructions\" #1"_s, leaves},
          {u"QAbstractButton command \"Settings\" #1"_s, leaves}}},
        {"a prompt typed", [&] { typeQuery(u"Fix the login bug"_s); }, {{agentLink, leaves}}},
        {"the Improve editor", [&] { edit(u"Fix the login bug"_s); }, editor},
        // The answer's face, reached with no press of the user's: the keys rest on a control there.
        {"an Improve completed",
         [&] {
             improve(success(u"Fixed the login bug."_s));
             EXPECT_EQ(palette->copyStatus(), u"Copied at completion"_s);
         },
         completed,
         {},
         true},
        // The same face, come back to: its buttons are those above.
        {"a finished result shown again",
         [&] {
             improve(success(u"Fixed the login bug."_s), true);
             EXPECT_EQ(palette->copyStatus(), u"Ready \u00B7 not copied automatically"_s);
         },
         {},
         {},
         true,
         false},
        {"the save strip",
         [&] {
             improve(success(u"Fixed the login bug."_s));
             palette->toggleSave();
             deliver();
             drainPostedEvents();
         },
         // More Options opens the Workspace's save form with what the strip holds.
         strip},
        // Last: the refusal lasts as long as the job coordinator, to the end of the test.
        {"Improve refused after a cleanup that could not be confirmed",
         [&] {
             if (!jobs->cleanupUnconfirmed()) {
                 improve(failure(ScrivletError::cleanupUnconfirmed()));
             }
             edit(u"Fix the login bug"_s);
         },
         editor},
    };
    sweepScenes(scenes, {.arrange =
                             [&](const SweepScene& scene) {
                                 rebuild();
                                 open();
                                 scene.prepare();
                                 toFront();
                             },
                         .root = [&]() -> QWidget* { return window.get(); },
                         .toFront = [&] { toFront(); },
                         .settled = [] { drainPostedEvents(); }});
}

// The palette's repository question, over a question service the test answers.
class PaletteRepositoryKeysSweepTest : public RepositoryPaletteTest {
protected:
    PaletteRepositoryKeysSweepTest() { offerAgent(); }

    ~PaletteRepositoryKeysSweepTest() override
    {
        window.reset();
        drainPostedEvents();
    }

    // The palette and its window built anew on the repository question, the folder chosen.
    void rebuild()
    {
        if (question && question->running()) {
            question->cancel();
            ASSERT_TRUE(runEventLoopUntil([&] { return !question->running(); }));
        }
        if (palette) {
            palette->hide();
        }
        window.reset();
        drainPostedEvents();
        // A row before may have pinned the folder.
        QFile::remove(folder.filePath(u"defaults.conf"_s));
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
        CommandPaletteController::Panel panel = window->panel();
        // The folder chooser stays unanswered: the system's own window is not driven here.
        panel.chooseFolder = [this](std::function<void(std::optional<QString>)> chosen) {
            folderChoice = std::move(chosen);
        };
        palette->setPanel(panel);
        palette->show();
        palette->openRepositoryQuestion(true);
        question->chooseFolder(repository);
        settle();
    }

    void settle()
    {
        scheduler.runDue();
        drainPostedEvents();
    }

    void toFront()
    {
        QApplication::setActiveWindow(window.get());
        drainPostedEvents();
    }

    void type(const QString& text)
    {
        PaletteTextSession& editor = palette->questionEditor();
        editor.select({0, editor.text().size()});
        ASSERT_TRUE(editor.insertText(text));
        settle();
    }

    std::unique_ptr<PalettePanelWindow> window;
};

TEST_F(PaletteRepositoryKeysSweepTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    // Back opens the search, New Question a new question, the library its
    // filter and a folder chosen there the question again: each opens that
    // face of the palette on its field to type in. Browse is pressed with the
    // system's folder chooser left unanswered (the fixture's): no window opens.
    constexpr auto opensField = SweepExpect::OpensField;
    const auto back = u"QPushButton repositoryBack \"Back\" #1"_s;
    const QHash<QString, SweepExpect> form = {
        {back, opensField},
        {u"QPushButton repositoryOpenLibrary \"Repository Library\u2026\" #1"_s, opensField},
    };
    const std::vector<SweepScene> scenes = {
        {"a question typed", [&] { type(u"Where is the entry point?"_s); }, form},
        {"answered",
         [&] {
             type(u"Where is the entry point?"_s);
             askAndWait();
             answer(u"It starts in src/main.cpp:12."_s);
             settle();
         },
         {{back, opensField}, {u"QPushButton repositoryNewQuestion \"New Question\" #1"_s, opensField}}},
        {"the library",
         [&] {
             palette->openRepositoryLibrary();
             settle();
         },
         {{back, opensField},
          {u"scrivlet::PaletteRepositoryEntry repositoryEntry \"MyApp, "_s + repository + u"\" #1"_s, opensField}}},
    };
    sweepScenes(scenes, {.arrange =
                             [&](const SweepScene& scene) {
                                 rebuild();
                                 scene.prepare();
                                 toFront();
                             },
                         .root = [&]() -> QWidget* { return window.get(); },
                         .toFront = [&] { toFront(); },
                         .settled = [&] { settle(); }});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
