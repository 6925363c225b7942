/*
 * Tests an editor session that asks its owner before each edit and tells it afterwards. An
 * insertion, a deletion or a list of ranges becomes a candidate text; the ranges are checked
 * first, then the owner's verdict and the byte limit decide, and only then does the text change
 * and get reported. Text arriving through synchronize() takes another path, neither validated nor
 * reported, and its lineage decides whether the history survives. The last test covers the choice
 * between typing a tab and moving the focus.
 */
#include "services/editing/WorkspaceEditorSession.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using editing::TextRange;
using Kind = EditingSession::EditKind;

// One character of 5 UTF-16 units, so offsets strictly inside it are not valid places to cut.
const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");

struct WorkspaceEditorSessionTest : testing::Test {
    // Candidates as the validator saw them. Tests compare this list with the reported changes, or
    // expect it empty where the owner must not be asked.
    std::vector<QString> validated;
    std::vector<QString> changes;
    // The validator's answer; a test sets it to false to play an owner who refuses.
    bool verdict = true;
    // The identity of the document shown. Passing it to synchronize() means the same document, a
    // fresh one means another.
    Uuid lineage = Uuid::generate();
    // Time stands still: a slow machine never splits a run of typing.
    test::FakeClock clock;
    // Built from the members above, so it has to stay below them: the lineage and the clock are
    // read here, and the callbacks write to the lists.
    WorkspaceEditorSession session{
        QStringLiteral("one\r\ntwo"), lineage,
        [this](const QString& candidate) {
            validated.push_back(candidate);
            // The check runs before the text changes.
            EXPECT_NE(candidate, session.text());
            return verdict;
        },
        [this](const QString& text) { changes.push_back(text); }, clock};

    void placeCaret(qsizetype at) { session.select({at, 0}); }
};

TEST_F(WorkspaceEditorSessionTest, TypingIsValidatedFirstThenReportedWithTheSameText)
{
    placeCaret(3);
    ASSERT_TRUE(session.insertText(QStringLiteral("!")));
    // Exactly one entry, so building the session and moving the caret asked the owner nothing.
    EXPECT_EQ(validated, std::vector<QString>{QStringLiteral("one!\r\ntwo")});
    EXPECT_EQ(changes, validated);
    EXPECT_EQ(session.cursorLocation(), 4);
}

TEST_F(WorkspaceEditorSessionTest, ARefusedEditChangesNothingAndReportsNothing)
{
    verdict = false;
    placeCaret(3);
    EXPECT_FALSE(session.insertText(QStringLiteral("!")));
    // Deleting goes through the same verdict as inserting, and a refused edit leaves no undo step
    // behind.
    EXPECT_FALSE(session.deleteBackward());
    EXPECT_EQ(session.text(), QStringLiteral("one\r\ntwo"));
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(session.canUndo());
}

TEST_F(WorkspaceEditorSessionTest, TheByteLimitHoldsWhateverTheOwnerSays)
{
    // The text to insert fills the limit exactly: 8 bytes are there already, and kMaximumBytes - 8
    // are added. One more letter goes over.
    const QString exact(WorkspaceEditorSession::kMaximumBytes - 8, QLatin1Char('a'));  // "one\r\ntwo" is 8 bytes
    placeCaret(8);
    // Refused although the verdict is true: the owner can narrow what is allowed but cannot raise
    // the limit.
    EXPECT_FALSE(session.insertText(exact + QStringLiteral("b"), Kind::Other));
    EXPECT_EQ(validated.size(), 1u);  // asked all the same
    EXPECT_EQ(session.text(), QStringLiteral("one\r\ntwo"));
    ASSERT_TRUE(session.insertText(exact, Kind::Other));
    EXPECT_EQ(session.text().toUtf8().size(), WorkspaceEditorSession::kMaximumBytes);
    // Two-byte characters count as two.
    placeCaret(0);
    EXPECT_FALSE(session.insertText(QString::fromUtf8("\xC3\xA9")));
}

TEST_F(WorkspaceEditorSessionTest, MultiRangeEditsThatOverlapOrCutACharacterAreRefusedWhole)
{
    // Units: a at 0, the emoji from 1 to 5, e at 6, its mark at 7.
    session.synchronize(QStringLiteral("a") + kWoman + QString::fromUtf8("e\xCC\x81"), lineage);
    validated.clear();
    // The first range is valid in both of these edits, yet A is not written, because the second
    // one cuts the emoji at 3 or takes the mark at 7 without its e.
    EXPECT_FALSE(session.edit({{{0, 1}, QStringLiteral("A")}, {{3, 0}, QStringLiteral("x")}}));
    EXPECT_FALSE(session.edit({{{0, 1}, QStringLiteral("A")}, {{7, 1}, {}}}));
    // The first range covers 0 to 3 and the second starts at 1, so they overlap.
    EXPECT_FALSE(session.edit({{{0, 3}, {}}, {{1, 5}, {}}}));
    // Bad ranges are turned away before the owner is asked, unlike text over the byte limit, which
    // the owner does get to see.
    EXPECT_TRUE(validated.empty());
    // Taking e and its mark together, {6, 2}, respects the boundary. Both ranges count in the text
    // as it was before the edit.
    EXPECT_TRUE(session.edit({{{0, 1}, QStringLiteral("A")}, {{6, 2}, QString::fromUtf8("\xC3\xA9")}}));
    EXPECT_EQ(session.text(), QStringLiteral("A") + kWoman + QString::fromUtf8("\xC3\xA9"));
}

TEST_F(WorkspaceEditorSessionTest, DeletionTakesWholeCharactersAndTypingCoalescesUntilTheSelectionMoves)
{
    // A new lineage starts with an empty history, so the undo steps counted below come from this
    // test alone.
    session.synchronize(QStringLiteral("x") + kWoman, Uuid::generate());
    placeCaret(6);
    // One step back from 6 removes all 5 units and leaves the caret at 1, where the letters then
    // go in.
    ASSERT_TRUE(session.deleteBackward());
    EXPECT_EQ(session.text(), QStringLiteral("x"));
    for (const char* letter : {"a", "b", "c"}) {
        session.insertText(QString::fromLatin1(letter));
    }
    // Moving the caret ends the run of typing, so the next character becomes a step of its own.
    placeCaret(0);
    session.insertText(QStringLiteral(">"));
    EXPECT_EQ(session.text(), QStringLiteral(">xabc"));

    changes.clear();
    session.undo();
    EXPECT_EQ(session.text(), QStringLiteral("xabc"));
    session.undo();  // the three letters as one step
    EXPECT_EQ(session.text(), QStringLiteral("x"));
    // The deletion is a separate step from the letters typed right after it, and undoing it also
    // restores the caret to 6.
    session.undo();
    EXPECT_EQ(session.text(), QStringLiteral("x") + kWoman);
    EXPECT_EQ(session.selection(), (TextRange{6, 0}));
    EXPECT_FALSE(session.canUndo());
    session.redo();
    EXPECT_EQ(session.text(), QStringLiteral("x"));
    // Undo and redo report the text they restore, just like an edit, so the owner stays in step.
    EXPECT_EQ(changes, (std::vector<QString>{QStringLiteral("xabc"), QStringLiteral("x"), QStringLiteral("x") + kWoman,
                                             QStringLiteral("x")}));
}

TEST_F(WorkspaceEditorSessionTest, SynchronizingFollowsTheLineage)
{
    // Makes the text on-e with an undo step behind it, so the calls below meet a session that
    // already has a history.
    placeCaret(2);
    session.insertText(QStringLiteral("-"));
    changes.clear();
    validated.clear();

    // Same lineage, same bytes: nothing at all.
    session.select({1, 2});
    session.synchronize(QStringLiteral("on-e\r\ntwo"), lineage);
    EXPECT_EQ(session.selection(), (TextRange{1, 2}));

    // Same lineage, new text: one undo step, never validated or reported.
    session.synchronize(QStringLiteral("ONE\r\ntwo"), lineage);
    EXPECT_EQ(session.text(), QStringLiteral("ONE\r\ntwo"));
    EXPECT_TRUE(validated.empty());
    EXPECT_TRUE(changes.empty());
    // Undoing the synchronized text is the user's own change, so this time the owner is told.
    session.undo();
    EXPECT_EQ(session.text(), QStringLiteral("on-e\r\ntwo"));
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("on-e\r\ntwo")});

    // Over the limit: refused, the editor unchanged.
    session.synchronize(QString(WorkspaceEditorSession::kMaximumBytes + 1, QLatin1Char('z')), lineage);
    EXPECT_EQ(session.text(), QStringLiteral("on-e\r\ntwo"));

    // A new lineage: shown at once, nothing left to undo.
    const Uuid other = Uuid::generate();
    session.synchronize(QStringLiteral("fresh"), other);
    EXPECT_EQ(session.lineageID(), other);
    EXPECT_EQ(session.text(), QStringLiteral("fresh"));
    EXPECT_FALSE(session.canUndo());
    EXPECT_FALSE(session.canRedo());
    // The selection is carried over to the new document, where it still fits within 5 units.
    EXPECT_EQ(session.selection(), (TextRange{1, 2}));
}

TEST_F(WorkspaceEditorSessionTest, TabMovesTheFocusOnlyWhenEveryConditionHolds)
{
    using Facts = EditingSession::KeyFacts;
    // The facts under which Tab may move the focus. The other cases each depart from this set, the
    // selector, the navigation setting or the callback's answer. Facts not named keep their
    // defaults, and editable has to default to true for this set to be routed.
    const Facts ready{.tabKeyDown = true, .viewHasFocus = true, .insideWindow = true};
    const struct {
        const char* name;
        QString selector;
        Facts facts;
        bool navigation;
        // What the callback returns: whether another view actually took the focus. When it is
        // false, the command counts as not routed.
        bool focusLeaves;
        bool routed;
        // The direction passed to the callback. It takes both insertBacktab: and Shift to go
        // backward; Shift with insertTab: is a mismatch and is not routed.
        bool backward;
    } cases[] = {
        {"navigation off: the tab is typed", QStringLiteral("insertTab:"), ready, false, true, false, false},
        {"tab", QStringLiteral("insertTab:"), ready, true, true, true, false},
        {"shift-tab", QStringLiteral("insertBacktab:"), Facts{.tabKeyDown = true, .viewHasFocus = true,
                                                              .insideWindow = true, .shift = true},
         true, true, true, true},
        {"shift with insertTab:", QStringLiteral("insertTab:"), Facts{.tabKeyDown = true, .viewHasFocus = true,
                                                                      .insideWindow = true, .shift = true},
         true, true, false, false},
        {"no other view takes the focus", QStringLiteral("insertTab:"), ready, true, false, false, false},
        {"Ctrl, Alt or Super held", QStringLiteral("insertTab:"),
         Facts{.tabKeyDown = true, .viewHasFocus = true, .insideWindow = true, .commandModifiers = true}, true, true,
         false, false},
        {"a dialog is open", QStringLiteral("insertTab:"),
         Facts{.tabKeyDown = true, .viewHasFocus = true, .modalChildOpen = true, .insideWindow = true}, true, true,
         false, false},
        {"not the Tab key", QStringLiteral("insertTab:"), Facts{.viewHasFocus = true, .insideWindow = true}, true,
         true, false, false},
        {"not focused", QStringLiteral("insertTab:"), Facts{.tabKeyDown = true, .insideWindow = true}, true, true,
         false, false},
        {"read only", QStringLiteral("insertTab:"),
         Facts{.tabKeyDown = true, .viewHasFocus = true, .insideWindow = true, .editable = false}, true, true, false,
         false},
        {"another command", QStringLiteral("insertNewline:"), ready, true, true, false, false},
    };
    for (const auto& probe : cases) {
        std::vector<bool> moves;
        const bool routed = session.routeTabCommand(probe.selector, probe.facts, probe.navigation,
                                                    [&](bool backward) {
                                                        moves.push_back(backward);
                                                        return probe.focusLeaves;
                                                    });
        EXPECT_EQ(routed, probe.routed) << probe.name;
        // Moves are compared just for routed cases, since an unrouted one may have tried a move
        // that the callback turned down.
        if (probe.routed) {
            EXPECT_EQ(moves, std::vector<bool>{probe.backward}) << probe.name;
        }
    }
    // While an input method composes, Tab is never routed.
    session.setMarkedText(true);
    EXPECT_FALSE(session.routeTabCommand(QStringLiteral("insertTab:"), ready, true, [](bool) { return true; }));
    // On Linux the desktop fact is off, so Tab always types a tab.
    session.setMarkedText(false);
    EXPECT_FALSE(session.performCommand(QStringLiteral("insertTab:"), ready, [](bool) { return true; }));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
