/*
 * Checks an editing session through the three callbacks it is built with: one records changed
 * text, one records commands and says whether they were handled, one accepts or refuses an edit.
 * The flags in the fixture steer those answers, so a test sets a flag, drives the session and then
 * compares the text with the recorded calls. An accepted edit is reported to the owner, while text
 * the owner pushes in through replace() is not. Passing a new identity to replace() marks another
 * document, which resets more than a change of text does.
 */
#include "services/editing/PaletteTextSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using editing::TextRange;
using Kind = EditingSession::EditKind;

// Two surrogate pairs around a joiner: 2 + 1 + 2 = 5 UTF-16 units that together form one
// character.
const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");

struct PaletteTextSessionTest : testing::Test {
    std::vector<QString> changes;
    std::vector<QString> commands;
    bool accept = true;
    bool handle = true;
    // Declared last because its callbacks use the members above, which must exist before it is
    // built and outlive it.
    PaletteTextSession session{QString(),
                               QStringLiteral("Search saved prompts or type a prompt to improve"),
                               true,
                               [this](const QString& text) { changes.push_back(text); },
                               [this](const QString& selector) {
                                   commands.push_back(selector);
                                   return handle;
                               },
                               [this](const QString&) { return accept; }};

    // Sends one insertion per UTF-16 unit, so it suits only text without surrogate pairs, whose
    // halves would arrive separately.
    void type(const QString& text)
    {
        for (const QChar unit : text) {
            session.insertText(QString(unit));
        }
    }
};

TEST_F(PaletteTextSessionTest, TypingReportsEachKeystrokeAndTheSameTextWritesNothing)
{
    type(QStringLiteral("abc"));
    EXPECT_EQ(changes, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));
    // Equal text without a new identity leaves the history alone: the undo below still takes back
    // the three letters as one step, and reports the result.
    session.replace(QStringLiteral("abc"));
    EXPECT_TRUE(session.canUndo());
    session.undo();
    EXPECT_EQ(session.text(), QString());
    EXPECT_EQ(changes.back(), QString());
}

TEST_F(PaletteTextSessionTest, ReplacingClampsTheSelectionEmptiesTheHistoryAndReportsNothing)
{
    type(QStringLiteral("0123456789"));
    changes.clear();
    session.select({8, 2});
    // The old selection starts at 8, beyond the new end, so it collapses to a caret at 2.
    session.replace(QStringLiteral("ab"));
    EXPECT_EQ(session.text(), QStringLiteral("ab"));
    EXPECT_EQ(session.selection(), (TextRange{2, 0}));
    EXPECT_FALSE(session.canUndo());
    EXPECT_TRUE(changes.empty());

    session.select({1, 1});
    session.replace(QStringLiteral("a") + kWoman);  // the selection ends inside the emoji
    // The old end, 1 + 1 = 2, falls between the halves of the first pair, so it moves out to 6.
    EXPECT_EQ(session.selection(), (TextRange{1, 5}));

    // Gives the history a step again, so that the new identity has something to clear.
    type(QStringLiteral("x"));
    const Uuid identity = Uuid::generate();
    session.replace(session.text(), identity);  // same text, new document
    EXPECT_EQ(session.identity(), identity);
    EXPECT_FALSE(session.canUndo());
}

TEST_F(PaletteTextSessionTest, CompositionHoldsOffReplacementsAndCommandsUnlessANewDocumentComes)
{
    type(QStringLiteral("ka"));
    session.setMarkedText(true);
    int discarded = 0;
    QObject::connect(&session, &EditingSession::markedTextDiscarded, [&] { ++discarded; });

    // Without a new identity the replacement is dropped, so the text being composed survives.
    session.replace(QStringLiteral("other"));
    EXPECT_EQ(session.text(), QStringLiteral("ka"));
    EXPECT_FALSE(session.performCommand(QStringLiteral("insertNewline:"), {}, {}));
    EXPECT_TRUE(commands.empty());

    // Another document wins over the composition: the marked text is discarded, signalled once,
    // and commands reach the owner again.
    session.replace(QStringLiteral("other"), Uuid::generate());
    EXPECT_EQ(session.text(), QStringLiteral("other"));
    EXPECT_FALSE(session.hasMarkedText());
    EXPECT_EQ(discarded, 1);
    EXPECT_TRUE(session.performCommand(QStringLiteral("insertNewline:"), {}, {}));
    // The return value is the owner's answer; the command is recorded either way.
    handle = false;
    EXPECT_FALSE(session.performCommand(QStringLiteral("moveDown:"), {}, {}));
    EXPECT_EQ(commands, (std::vector<QString>{QStringLiteral("insertNewline:"), QStringLiteral("moveDown:")}));
}

TEST_F(PaletteTextSessionTest, EditsAreVettedByTheOwnerTheByteLimitAndNul)
{
    // One byte below the limit: a line feed reaches it exactly, and a CR LF pair goes one over.
    const QString exact(PaletteTextSession::kMaximumBytes - 1, QLatin1Char('a'));
    const struct {
        const char* name;
        std::vector<editing::TextReplacement> edits;
        bool ownerAccepts;
        bool applied;
    } cases[] = {
        {"exactly 262,144 bytes", {{{0, 10}, exact + QStringLiteral("\n")}}, true, true},
        {"262,145 bytes", {{{0, 10}, exact + QStringLiteral("\r\n")}}, true, false},
        {"a NUL", {{{0, 0}, QStringLiteral("a") + QChar(0) + QStringLiteral("b")}}, true, false},
        {"the owner refuses", {{{0, 0}, QStringLiteral("fine")}}, false, false},
        {"overlapping ranges", {{{0, 2}, QStringLiteral("x")}, {{1, 1}, QStringLiteral("y")}}, true, false},
        {"past the end", {{{1, 5}, QStringLiteral("x")}}, true, false},
        {"two ranges", {{{0, 1}, QStringLiteral("X")}, {{2, 1}, QStringLiteral("\r")}}, true, true},
        // Characters are the owner's business here; only surrogate pairs are kept whole.
        {"a combining mark alone", {{{3, 1}, {}}}, true, true},
        {"half of a surrogate pair", {{{5, 1}, {}}}, true, false},
    };
    for (const auto& probe : cases) {
        // Each case starts from 10 units: abce at 0 to 3, the accent at 4, the emoji from 5 to 9.
        // So {0, 10} replaces everything, and {3, 1} takes the e away from its accent.
        session.replace(QString::fromUtf8("abce\xCC\x81") + kWoman, Uuid::generate());
        changes.clear();
        accept = probe.ownerAccepts;
        const QString before = session.text();
        EXPECT_EQ(session.edit(probe.edits, Kind::Other), probe.applied) << probe.name;
        // An edit of two ranges is still a single change, reported once.
        EXPECT_EQ(changes.size(), probe.applied ? 1u : 0u) << probe.name;
        if (!probe.applied) {
            EXPECT_EQ(session.text(), before) << probe.name;
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
