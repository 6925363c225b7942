#include "components/editing/SessionTextView.h"
#include "database/SQLiteDatabase.h"
#include "models/prompts/LocalPromptAdvisories.h"
#include "services/editing/LocalPromptEditorController.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"
#include "support/Goals.h"
#include "support/PaintFloor.h"
#include "views/workspace/run/RunRevisionPreview.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

constexpr qsizetype kPromptBytes = 262'144;

// A long prompt as users paste them: 200 headed sections of prose, 64
// placeholder names used again and again, code fences, and 150 places with
// malformed braces. The candidate's sections run in another order and drop
// some placeholders, so every check has work to do. ASCII, padded to exactly
// 262,144 bytes.
QString advisoryText(bool candidate)
{
    QString text;
    text.reserve(kPromptBytes);
    for (int section = 0; section < 200; ++section) {
        const int number = candidate ? (section * 7) % 200 : section;
        text += QStringLiteral("## Section %1 of the migration plan\n").arg(number);
        for (int paragraph = 0; paragraph < 6; ++paragraph) {
            const int name = (section * 6 + paragraph) % 64;
            text += QStringLiteral("Keep the {{name_%1}} contract stable while the parser is rewritten; "
                                   "source Y said the legacy tokenizer must stay until {{name_%2}} ships.\n")
                        .arg(candidate && paragraph == 5 ? (name + 1) % 64 : name)
                        .arg((name + 32) % 64);
        }
        if (section % 4 == 0) {
            text += QStringLiteral("```cpp\nauto value = parse(input); // {not a token}\n```\n");
        }
        if (section < 75) {
            text += QStringLiteral("Malformed on purpose: {{ spaced name }} and {{9lives}}.\n");
        }
    }
    if (text.size() > kPromptBytes) {
        text.truncate(kPromptBytes);
    }
    while (text.size() < kPromptBytes) {
        text += QStringLiteral("Filler line that keeps the prompt at its full size for the benchmark.\n")
                    .left(kPromptBytes - text.size());
    }
    return text;
}

void localAdvisories256k(benchmark::State& state)
{
    const QString source = advisoryText(false);
    const QString candidate = advisoryText(true);
    if (source.toUtf8().size() != kPromptBytes || candidate.toUtf8().size() != kPromptBytes) {
        state.SkipWithError("the texts are not 262,144 bytes");
        return;
    }
    const std::optional<QString> sourceY = QStringLiteral("Legacy Tokenizer");
    const auto check = LocalPromptAdvisories::compare(source, candidate, sourceY);
    if (!check.truncated) {
        state.SkipWithError("the report was expected to reach its bound");
        return;
    }
    for (auto _ : state) {
        auto report = LocalPromptAdvisories::compare(source, candidate, sourceY);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(localAdvisories256k)->Unit(benchmark::kMillisecond);

// The floor: the least the literal checks read, each text's placeholder
// names gathered by one regular expression pass and its heading lines by one
// split, then the candidate's names and headings looked up in the source's.
void plainPlaceholdersAndHeadings256k(benchmark::State& state)
{
    const QString source = advisoryText(false);
    const QString candidate = advisoryText(true);
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{([^{}]*)\\}\\}"));
    const auto gather = [](const QString& text, QSet<QStringView>& names, QSet<QStringView>& headings) {
        for (const QRegularExpressionMatch& match : placeholder.globalMatch(text)) {
            names.insert(match.capturedView(1));
        }
        for (const QStringView line : QStringView(text).split(u'\n')) {
            if (line.startsWith(u'#')) {
                headings.insert(line);
            }
        }
    };
    for (auto _ : state) {
        QSet<QStringView> sourceNames;
        QSet<QStringView> sourceHeadings;
        QSet<QStringView> candidateNames;
        QSet<QStringView> candidateHeadings;
        gather(source, sourceNames, sourceHeadings);
        gather(candidate, candidateNames, candidateHeadings);
        qsizetype missing = 0;
        for (const QStringView name : candidateNames) {
            missing += sourceNames.contains(name) ? 0 : 1;
        }
        for (const QStringView heading : candidateHeadings) {
            missing += sourceHeadings.contains(heading) ? 0 : 1;
        }
        benchmark::DoNotOptimize(missing);
    }
}
BENCHMARK(plainPlaceholdersAndHeadings256k)->Unit(benchmark::kMillisecond);

// Against one plain pass gathering the same texts' placeholders and headings.
const bool advisoriesGoal = bench::addGoal({
    .name = "local.advisories_256k",
    .benchmark = "localAdvisories256k",
    .target = 5.0,
    .unit = "x",
    .floor = "plainPlaceholdersAndHeadings256k",
});

const bool widgets = bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
});

// Runs the event loop until `target` is painted, at most two seconds.
class SheetPaintWatch final : public QObject {
public:
    explicit SheetPaintWatch(const QWidget* target) : target_(target) { qApp->installEventFilter(this); }
    ~SheetPaintWatch() override { qApp->removeEventFilter(this); }

    bool wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!painted_ && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return painted_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        painted_ = painted_ || (event->type() == QEvent::Paint && watched == target_);
        return false;
    }

private:
    const QWidget* target_;
    bool painted_ = false;
};

// One character typed at the end of the sheet's candidate, 262,144 bytes with
// it, with the comparison shown at its whole budget of 2,000 lines (every
// candidate line differs from the source's), to the painted frame of the
// candidate; the sheet brings its comparison and advisory title up to date
// within the keystroke.
void localSheetKeystroke256kPainted(benchmark::State& state)
{
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/recipes.sqlite");
    RecipeStore recipes([path] { return SQLiteDatabase::open(path); });
    const QString sourceLine =
        QStringLiteral("Describe what the parser does with nested blocks and why it keeps their indentation.\n");
    std::optional<RecipeStoreSnapshot> snapshot;
    recipes.createRecipe(QStringLiteral("Parser review"), sourceLine.repeated(1'000).chopped(1), 1,
                         RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         Uuid::generate(), Date(800'000'000.0), [&](RecipeStore::Result<RecipeStoreSnapshot> made) {
                             if (made) {
                                 snapshot = std::move(*made);
                             }
                         });
    recipes.flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!snapshot && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::unique_ptr<LocalPromptDraftStore> drafts = LocalPromptDraftStore::makeMemoryOnly();
    LocalPromptEditorController editor(*drafts, recipes, [](const QString&) { return true; });
    if (!snapshot || !editor.open(*snapshot)) {
        state.SkipWithError("no local copy");
        return;
    }
    // 999 lines unlike the source's, then one running on to one byte short of the limit.
    QString text;
    const QString line = QStringLiteral("Explain the tokenizer's recovery after a missing brace, step by step. ")
                             .repeated(4)
                             .left(261)
                         + QLatin1Char('\n');
    for (int index = 0; index < 999; ++index) {
        text += line;
    }
    text += QString(262'143 - text.size(), QLatin1Char('.'));
    WorkspaceEditorSession& candidate = editor.session()->editor();
    candidate.select({0, candidate.text().size()});
    if (!candidate.insertText(text, EditingSession::EditKind::Other) || editor.session()->draft().candidate != text) {
        state.SkipWithError("the candidate refused the text");
        return;
    }
    LocalPromptEditorView sheet(editor, [] {}, [] {});
    sheet.comparisonGroup()->setExpanded(true);
    sheet.show();
    SheetPaintWatch shown(&sheet);
    shown.wait();
    SessionTextView* view = sheet.candidateEditor();
    if (!view || sheet.candidateColumn()->lines().size() != 1'000) {
        state.SkipWithError("the comparison is not shown line by line");
        return;
    }
    view->setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::sendEvent(view, &end);
    QCoreApplication::processEvents();
    const std::uint64_t before = editor.session()->draft().generation;
    bool typed = false;
    for (auto _ : state) {
        SheetPaintWatch editorPainted(view->viewport());
        // A character, then a backspace that takes it away again.
        QKeyEvent press = typed ? QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)
                                : QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        typed = !typed;
        QCoreApplication::sendEvent(view, &press);
        if (!editorPainted.wait()) {
            state.SkipWithError("the sheet was never painted");
            return;
        }
        // Whatever the edit left for the next turns (the rows it changed) counts too.
        QCoreApplication::processEvents();
    }
    if (editor.session()->draft().generation != before + state.iterations()
        || sheet.candidateColumn()->lines().size() != 1'000) {
        state.SkipWithError("the keystrokes did not all reach the draft and its comparison");
    }
}
BENCHMARK(localSheetKeystroke256kPainted)->Unit(benchmark::kMillisecond)->Iterations(30);

const bool keystrokeGoal = bench::addPaintedGoal({
    .name = "local.sheet_keystroke_256k_painted",
    .benchmark = "localSheetKeystroke256kPainted",
    .target = 33.0,
    .unit = "ms",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
