#include "foundation/Text.h"
#include "services/editing/PaletteTextSession.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "support/Goals.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using scrivlet::EditingSession;

// The floor's plain text view needs widgets, on the offscreen platform.
const bool widgets =
    scrivlet::bench::setApplicationFactory([](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    });

// A prompt of exactly 262,144 UTF-8 bytes in lines of mixed scripts: ASCII,
// accents (composed and combining), CJK, emoji with modifiers and joiners,
// and CR LF line ends, so every check of an edit has real work to do.
QString fullPrompt()
{
    const QString piece = QString::fromUtf8(
        "Refactor the parser so that caf\xC3\xA9 and cafe\xCC\x81 match; "
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 "
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\r\n");
    QString prompt = scrivlet::text::prefixWithinUtf8Bytes(piece.repeated(2000), 262'144 - 4);
    // Padded in one step: counting the bytes after every dot took a minute.
    prompt += QString(262'144 - scrivlet::text::utf8ByteCount(prompt), QLatin1Char('.'));
    return prompt;
}

// One typed character replacing the selected one in the middle of the
// document: the selection, the edit's checks (ranges, character boundaries,
// the owner's verdict, the byte limit), the new text and its undo step.
template <typename Session>
void typeInto(benchmark::State& state, Session& session)
{
    const qsizetype middle = session.text().indexOf(QLatin1Char('R'), session.text().size() / 2);
    const QString letters[] = {QStringLiteral("r"), QStringLiteral("R")};
    int which = 0;
    for (auto _ : state) {
        session.select({middle, 1});
        const bool applied = session.insertText(letters[which], EditingSession::EditKind::Typing);
        benchmark::DoNotOptimize(applied);
        which = 1 - which;
    }
    if (scrivlet::text::utf8ByteCount(session.text()) != 262'144) {
        state.SkipWithError("the document changed size");
    }
}

void keystrokeInWorkspaceEditor(benchmark::State& state)
{
    scrivlet::WorkspaceEditorSession session(
        fullPrompt(), scrivlet::Uuid::generate(), [](const QString& text) { return !text.isEmpty(); },
        [](const QString& text) { benchmark::DoNotOptimize(text.size()); });
    typeInto(state, session);
}
BENCHMARK(keystrokeInWorkspaceEditor)->Unit(benchmark::kMicrosecond);

// The palette's field also scans the text for NUL.
void keystrokeInPaletteField(benchmark::State& state)
{
    scrivlet::PaletteTextSession session(
        fullPrompt(), QStringLiteral("Prompt to improve"), false,
        [](const QString& text) { benchmark::DoNotOptimize(text.size()); }, [](const QString&) { return false; },
        [](const QString& text) { return !text.isEmpty(); });
    typeInto(state, session);
}
BENCHMARK(keystrokeInPaletteField)->Unit(benchmark::kMicrosecond);

// The floor: the same keystroke in a plain text view (Qt's QPlainTextEdit,
// shown and laid out) holding the same text: its selection, the document's
// edit and undo step and the changed block's layout, with no checks. Nothing
// is painted, as nothing is in the session.
void keystrokeInPlainTextView(benchmark::State& state)
{
    QPlainTextEdit view;
    view.setPlainText(fullPrompt());
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    const QString text = view.toPlainText();
    const int middle = static_cast<int>(text.indexOf(QLatin1Char('R'), text.size() / 2));
    const QString letters[] = {QStringLiteral("r"), QStringLiteral("R")};
    int which = 0;
    for (auto _ : state) {
        QTextCursor cursor = view.textCursor();
        cursor.setPosition(middle);
        cursor.setPosition(middle + 1, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        view.textCursor().insertText(letters[which]);
        which = 1 - which;
    }
    if (view.document()->characterCount() != text.size() + 1) {
        state.SkipWithError("the document changed size");
    }
}
BENCHMARK(keystrokeInPlainTextView)->Unit(benchmark::kMicrosecond);

// Against the same keystroke in a plain text view of the same text.
const bool keystrokeGoal = scrivlet::bench::addGoal({
    .name = "editor.keystroke_256k",
    .benchmark = "keystrokeInWorkspaceEditor",
    .target = 4.0,
    .unit = "x",
    .floor = "keystrokeInPlainTextView",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
