/*
 * Measures two steps on the Recipes screen from input to painted result: a letter typed into the
 * search, and a saved prompt chosen in the list. Each benchmark writes a temporary recipes.sqlite,
 * shows the screen over it in an offscreen window, and goes through the step once untimed. A step
 * sends its input, then turns the event loop until the widgets and a paint counter together show
 * the expected state, or two seconds pass. After a timed step the opposite one runs with the clock
 * paused, so the next round starts from the same state.
 */
#include "components/ScrivletTheme.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Log.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/WorkspaceState.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "support/SavedPromptLibrary.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipeListView.h"
#include "views/workspace/recipes/RecipesScreenView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// Set while statics are initialised, before main runs. The factory sets the platform variable
// first because QApplication reads it in its constructor; a QApplication is needed since widgets
// cannot live under a plain QCoreApplication.
const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

constexpr qsizetype kLargeRevisionBytes = 262'144;

// A literal prompt of exactly 262,144 UTF-8 bytes: prose lines with CR LF
// ends and some text outside ASCII.
QString largePromptText()
{
    const QString line = QStringLiteral("Check every caller of the parser for the café's late orders \u2014 note the "
                                        "line, the cause and the smallest fix.\r\n");
    const qsizetype lineBytes = line.toUtf8().size();
    QString text;
    qsizetype bytes = 0;
    // Counts UTF-8 bytes, not QString units: a line is 110 units but 113 bytes, as é takes two
    // bytes and the dash three. 2,319 lines make 262,047 bytes, and the 97 left are filled below
    // with one-byte letters, giving 255,187 units in all.
    while (bytes + lineBytes <= kLargeRevisionBytes) {
        text += line;
        bytes += lineBytes;
    }
    text += QString(kLargeRevisionBytes - bytes, QLatin1Char('x'));
    if (text.toUtf8().size() != kLargeRevisionBytes) {
        std::abort();
    }
    return text;
}

// Two saved prompts: a short one and one whose latest revision is the large text.
void writeLargeRevisionLibrary(const QString& path)
{
    auto opened = SQLiteDatabase::open(path);
    if (!opened) {
        std::abort();
    }
    // The first dereference opens the result, the second the owning pointer inside it. The
    // connection closes when this function returns, before the screen's store is given the path.
    SQLiteDatabase& db = **opened;
    const Date created(700'000'000.0);
    const auto small = db.createRecipe(QStringLiteral("A short prompt"), QStringLiteral("Say hello."), 1,
                                       RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, created,
                                       Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt);
    const auto large = db.createRecipe(QStringLiteral("The whole review"), QStringLiteral("First draft."), 1,
                                       RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, created,
                                       Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt);
    // The large text goes in as a second revision on top of "First draft.", so the preview has to
    // show the latest revision and not the first. A failed write ends the whole program, as no
    // measurement would mean anything without these rows.
    if (!small || !large
        || !db.appendRecipeRevision(large->recipe.id, large->revision.id, largePromptText(), 1,
                                    RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, created.adding(1),
                                    Uuid::generate())) {
        std::abort();
    }
}

// The Workspace over a recipes.sqlite, with the Recipes screen shown in the
// Workspace's scroll area at the window's size.
struct RecipesScreen {
    explicit RecipesScreen(const std::function<void(const QString&)>& write)
        : settings(home.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                   std::chrono::milliseconds(500)),
          registry(QStringList(), [](const QStringList&) {}, [] { return QString(); })
    {
        Log::setSink([](const Log::Entry&) {});
        const QString path = home.filePath(QStringLiteral("recipes.sqlite"));
        // The file must be filled before the store below is made over it, because the wait at the
        // end of this constructor needs at least one recipe to list.
        write(path);
        recipes = std::make_unique<RecipeStore>([path] { return SQLiteDatabase::open(path); });
        auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        if (!database) {
            std::abort();
        }
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
        WorkspaceStateOptions options;
        options.clipboardWriter = [](const QString&) {};
        // A plain pointer: the store stays owned by this struct and has to outlive the state.
        options.recipeStore = recipes.get();
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, settings, WorkspaceToasts{},
                                                 std::move(options));
        state->setScreen(WorkspaceScreen::Recipes);
        host.setWidgetResizable(true);
        host.setFrameShape(QFrame::NoFrame);
        ScrivletTheme::applyToWindow(host, Appearance::Dark);
        view = new RecipesScreenView(*state);
        // The scroll area takes ownership of the view, so `view` is only a way to reach it and
        // must not be deleted here.
        host.setWidget(view);
        host.resize(1100, 860);
        host.show();
        // Until the list shows the first page.
        waitUntil([this] {
            // The check for an empty list matters: before the first page arrives, zero rows would
            // equal zero recipes and the wait would end at once.
            return recipes->searchState() == RecipeStore::LoadState::loaded() && !recipes->visibleRecipes().empty()
                && view->recipeList()->rows().size() == static_cast<qsizetype>(recipes->visibleRecipes().size());
        });
    }

    // Runs the event loop until `done` holds, at most two seconds.
    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The condition is tested before the deadline, so a result that arrives during one slow
        // event still counts. Each turn handles pending events for about a millisecond and does
        // not sleep when there are none, which keeps the delay in noticing the result out of the
        // timings.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }

    // The order of members matters. `settings` takes its path from `home`, which must therefore
    // come first. Destruction runs backwards: `host` goes first with its view, then the state,
    // then the stores, and the folder last.
    QTemporaryDir home;
    SettingsStore settings;
    ProviderRegistry registry;
    ProviderRunner runner;
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<WorkspaceState> state;
    QScrollArea host;
    RecipesScreenView* view = nullptr;
};

// Notes the paints of one widget.
class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget& target) : target_(target) { target.installEventFilter(this); }
    ~PaintCount() override { target_.removeEventFilter(this); }
    int count() const { return count_; }

protected:
    // Sees the paint before the widget handles it, and returns false so that it is still drawn.
    // The waits read the count only between turns of the event loop, when that paint has finished.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &target_ && event->type() == QEvent::Paint) {
            ++count_;
        }
        return false;
    }

private:
    QWidget& target_;
    int count_ = 0;
};

void press(QWidget& target, Qt::Key key, const QString& text)
{
    // Both events are delivered before this function returns. A line edit inserts the event's
    // text, whereas Backspace acts by its key and comes with an empty text.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&target, &up);
}

// Types a letter (or a backspace) into the search and waits for the list's
// frame that shows the new page of matches.
bool typeAndWaitForList(RecipesScreen& screen, Qt::Key key, const QString& text, const QString& query)
{
    RecipeListView& list = *screen.view->recipeList();
    PaintCount paints(*list.viewport());
    bool listed = false;
    // Connected before the key is sent, so a reset made while the key is being handled is not
    // missed.
    QMetaObject::Connection rows = QObject::connect(list.model(), &QAbstractItemModel::modelReset, [&] {
        listed = true;
    });
    press(*screen.view->searchField(), key, text);
    // `query` is the whole search expected after the key, not the text typed: Backspace after "d"
    // expects an empty one.
    const bool done = RecipesScreen::waitUntil([&] {
        return listed && paints.count() > 0 && screen.recipes->query() == query
            && screen.recipes->searchState() == RecipeStore::LoadState::loaded();
    });
    // The connection has no context object and its lambda writes to the local `listed`. Left in
    // place, a later reset would write to a variable that no longer exists.
    QObject::disconnect(rows);
    return done;
}

// A letter typed into the search over a library at its limits, to the repainted list.
void searchToPainted(benchmark::State& benchmarkState)
{
    RecipesScreen screen(bench::writeFullLibrary);
    QLineEdit& search = *screen.view->searchField();
    search.setFocus();
    // Once untimed: the fonts loaded and the rows drawn, as the running application has them.
    if (!typeAndWaitForList(screen, Qt::Key_D, QStringLiteral("d"), QStringLiteral("d"))
        || !typeAndWaitForList(screen, Qt::Key_Backspace, QString(), QString())) {
        benchmarkState.SkipWithError("the list did not follow the search");
        return;
    }
    for (auto _ : benchmarkState) {
        if (!typeAndWaitForList(screen, Qt::Key_D, QStringLiteral("d"), QStringLiteral("d"))) {
            benchmarkState.SkipWithError("the list did not follow the search");
            return;
        }
        benchmarkState.PauseTiming();
        // Without this the next letter would make the query "dd", and the wait for "d" would time
        // out.
        typeAndWaitForList(screen, Qt::Key_Backspace, QString(), QString());
        benchmarkState.ResumeTiming();
    }
}
// A fixed count also keeps the library from calling the function again with growing counts, each
// time writing the full library anew.
BENCHMARK(searchToPainted)->Unit(benchmark::kMillisecond)->Iterations(40);

// Chooses the row of that name and waits for the preview's frame showing
// its latest revision, `length` UTF-16 units long.
bool chooseAndWaitForPreview(RecipesScreen& screen, const QString& name, qsizetype length)
{
    RecipeListView& list = *screen.view->recipeList();
    RecipeLiteralTextEditor& preview = *screen.view->detailPane()->previewText();
    PaintCount paints(*preview.textView()->viewport());
    qsizetype row = 0;
    while (row < list.rows().size() && list.rows().at(row).name != name) {
        ++row;
    }
    if (row == list.rows().size()) {
        return false;
    }
    // As a click makes it: the list's current row.
    list.setCurrentIndex(list.model()->index(static_cast<int>(row), 0));
    // Read after the row is chosen, so a paint during that call does not count as the preview's
    // new frame.
    const int before = paints.count();
    const bool ok = RecipesScreen::waitUntil([&] {
        // The text is recognised by its length alone, so the two prompts must differ in length: 10
        // units against 255,187. The preview must also keep CR LF as two units, or the large
        // length is never reached.
        return preview.text().size() == length && paints.count() > before && preview.isVisible();
    });
    return ok;
}

// Choosing the saved prompt whose latest revision is 262,144 bytes, to its painted preview.
void selectToPreviewPainted(benchmark::State& benchmarkState)
{
    RecipesScreen screen(writeLargeRevisionLibrary);
    const qsizetype smallLength = QStringLiteral("Say hello.").size();
    const qsizetype largeLength = largePromptText().size();
    if (!chooseAndWaitForPreview(screen, QStringLiteral("The whole review"), largeLength)
        || !chooseAndWaitForPreview(screen, QStringLiteral("A short prompt"), smallLength)) {
        benchmarkState.SkipWithError("the preview did not show the chosen revision");
        return;
    }
    for (auto _ : benchmarkState) {
        if (!chooseAndWaitForPreview(screen, QStringLiteral("The whole review"), largeLength)) {
            benchmarkState.SkipWithError("the preview did not show the chosen revision");
            return;
        }
        benchmarkState.PauseTiming();
        // Choosing the row that is already current would change nothing, so the short prompt is
        // shown between timed rounds.
        chooseAndWaitForPreview(screen, QStringLiteral("A short prompt"), smallLength);
        benchmarkState.ResumeTiming();
    }
}
BENCHMARK(selectToPreviewPainted)->Unit(benchmark::kMillisecond)->Iterations(30);

const bool goals = [] {
    // The benchmark names are plain strings that repeat the function names above; renaming a
    // function means changing its string too.
    bench::addPaintedGoal({.name = "recipes.search_to_painted", .benchmark = "searchToPainted", .target = 20, .unit = "ms"});
    bench::addPaintedGoal({.name = "recipes.select_to_preview_painted", .benchmark = "selectToPreviewPainted",
                    .target = 33, .unit = "ms"});
    return true;
}();

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
