/*
 * Checks the palette's search: when a query reaches the store, how rows are ordered, which one is
 * highlighted and when text moves to the editor. A query waits for a debounce, then runs in the
 * store, and its reply takes effect only when delivered. The tests drive these steps apart with
 * the scheduler, flush() and deliver(), so they can stop between any two of them. setQuery()
 * clears the highlight, and an accepted reply puts it on the first row. Later tests use that to
 * reset the selection between rows of a table.
 */
#include "CommandPaletteTesting.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Operation = RecipeStore::Operation;

class PaletteSearchTest : public PaletteTest {
protected:
    PaletteSearchTest()
    {
        // Showing the palette already starts a search for the empty query. Running it and
        // delivering its reply here means that tests begin with a settled list.
        make().show();
        scheduler.runDue();
        deliver();
    }

    // Replaces the whole text through the field's own editing session, as typing would, instead of
    // setting the query directly.
    void typeQuery(const QString& text)
    {
        PaletteTextSession& field = palette->searchEditor();
        field.select({0, field.text().size()});
        ASSERT_TRUE(field.insertText(text));
    }

    std::vector<RowKind> kinds() const
    {
        std::vector<RowKind> list;
        for (const auto& row : palette->rows()) {
            list.push_back(row.kind);
        }
        return list;
    }

    // A finished group, so the coordinator retains its result.
    void finishJob()
    {
        startJob();
        services.back()->answer.complete(success(QStringLiteral("Better prompt")));
        // The result row depends on what the coordinator retains, so this waits for the retained
        // result and not just for the answer.
        ASSERT_TRUE(runEventLoopUntil([&] { return jobs->lastResult().has_value(); }));
    }
};

TEST_F(PaletteSearchTest, TypingWithinTheDebounceSearchesOnceAndDropsAnOlderReply)
{
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this."));
    // Opening the palette has already searched once, so the counts are compared with this number
    // and not with zero.
    const int before = storeRuns(Operation::PaletteSearch);

    typeQuery(QStringLiteral("s"));
    scheduler.advance(std::chrono::milliseconds(50));
    typeQuery(QStringLiteral("su"));
    // The second keystroke, at 50 ms, restarts the wait of 75 ms. At 124 ms nothing has been sent,
    // and the one millisecond added below brings the single search at 125 ms.
    scheduler.advance(std::chrono::milliseconds(74));
    recipes->flush();
    EXPECT_EQ(storeRuns(Operation::PaletteSearch), before);
    scheduler.advance(std::chrono::milliseconds(1));
    recipes->flush();
    EXPECT_EQ(storeRuns(Operation::PaletteSearch), before + 1);
    EXPECT_TRUE(palette->isSearching());

    // The reply for "su" is held while a newer query goes out; it changes nothing.
    typeQuery(QStringLiteral("zz"));
    recipes->flush();
    // The late reply would have matched "Summary", so an empty list shows that it was dropped and
    // did not merely find nothing.
    deliver();
    EXPECT_TRUE(palette->savedPrompts().empty());
    EXPECT_TRUE(palette->isSearching());
    search();
    EXPECT_FALSE(palette->isSearching());
    EXPECT_EQ(palette->query(), u"zz");
}

TEST_F(PaletteSearchTest, EveryAcceptedSearchHighlightsTheFirstRow)
{
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this."));
    palette->setQuery(QStringLiteral("summ"));
    // The highlight is gone as soon as the query changes, so Return cannot act on a row of the
    // earlier list in the meantime.
    EXPECT_FALSE(palette->selectedRowID());
    search();
    ASSERT_EQ(palette->savedPrompts().size(), 1U);
    EXPECT_EQ(palette->selectedRowID(), palette->savedPrompts().front().rowIdentity());
    EXPECT_EQ(palette->searchEditor().text(), u"summ");
}

TEST_F(PaletteSearchTest, RowsFollowTheQueryAndTheBestScore)
{
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise the meeting notes."), std::nullopt,
               QStringLiteral("writing"));
    struct Case {
        const char* query;
        std::vector<RowKind> expected;
    };
    // Saved prompts rank above the fixed rows for a match in the name and below them for weaker
    // ones. The repository row leads once the query is a beginning of its title with at least
    // three letters, in either case: "ask" and "ask a rep" lead, "as" and "ask a repository now"
    // do not.
    const std::vector<Case> cases = {
        {"sum", {RowKind::Saved, RowKind::Improve, RowKind::Repository}},  // name begins: 3.0
        {"mary", {RowKind::Saved, RowKind::Improve, RowKind::Repository}}, // name contains: 2.2
        {"writ", {RowKind::Improve, RowKind::Repository, RowKind::Saved}}, // topic: 1.6
        {"ask", {RowKind::Repository, RowKind::Improve}},
        {"ASK", {RowKind::Repository, RowKind::Improve}},
        {"ask a rep", {RowKind::Repository, RowKind::Improve, RowKind::Saved}}, // the word "a": 0.9
        {"as", {RowKind::Improve, RowKind::Repository}},
        {"ask a repository now", {RowKind::Improve, RowKind::Repository, RowKind::Saved}},
        {" ", {RowKind::Improve, RowKind::Repository}},
        {"nothing like it", {RowKind::Improve, RowKind::Repository}},
    };
    for (const Case& row : cases) {
        palette->setQuery(QString::fromUtf8(row.query));
        search();
        EXPECT_EQ(kinds(), row.expected) << row.query;
    }
}

TEST_F(PaletteSearchTest, TheEmptyQueryListsResultDraftPinnedPromptsAndRepository)
{
    EXPECT_EQ(kinds(), std::vector<RowKind>{RowKind::Repository});

    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'3'));
    savePrompt(QStringLiteral("Loose"), QStringLiteral("Loose text."));
    setPendingDraft(QStringLiteral("Kept draft"));
    finishJob();
    // The draft and the result were added behind the open palette. Hiding and showing it makes a
    // new search that takes them up.
    palette->hide();
    palette->show();
    scheduler.runDue();
    deliver();
    EXPECT_EQ(kinds(), (std::vector<RowKind>{RowKind::Result, RowKind::Draft, RowKind::Saved, RowKind::Repository}));
    // "Loose" has no slot, so the empty query leaves it out, and the only saved row is the pinned
    // one.
    EXPECT_EQ(palette->rows().at(2).prompt->name, u"Pinned");
}

TEST_F(PaletteSearchTest, TheResultRowLastsUnderNineHundredSecondsAndItsHighlightMovesOn)
{
    finishJob();
    clock.advance(std::chrono::seconds(899));
    palette->hide();
    palette->show();
    scheduler.runDue();
    deliver();
    ASSERT_EQ(palette->rows().front().kind, RowKind::Result);
    EXPECT_EQ(palette->selectedRowID(), u"result");

    // The palette is not reopened here. At 900 seconds the row has to disappear from the open list
    // by itself, and the highlight that was on it moves to a row that still exists.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(kinds(), std::vector<RowKind>{RowKind::Repository});
    EXPECT_EQ(palette->selectedRowID(), u"repository");
}

TEST_F(PaletteSearchTest, LongOrMultiLineTextOpensTheEditorUnlessAnInputMethodComposes)
{
    struct Case {
        const char* name;
        QString text;
        bool composing;
        ModeKind expected;
    };
    // 120 characters still fit the search field and 121 do not. An "e" with a combining accent
    // counts as one character, so 120 of them stay although they take 240 UTF-16 units. Any line
    // break opens the editor whatever the length.
    const std::vector<Case> cases = {
        {"120 characters", QString(120, QLatin1Char('a')), false, ModeKind::Search},
        {"121 characters", QString(121, QLatin1Char('a')), false, ModeKind::Improve},
        {"120 composed characters", QString(120, QChar(0x00E9)).replace(QChar(0x00E9), QStringLiteral("e\u0301")),
         false, ModeKind::Search},
        {"line feed", QStringLiteral("first\nsecond"), false, ModeKind::Improve},
        {"line separator", QStringLiteral("first\u2028second"), false, ModeKind::Improve},
        {"composing", QString(200, QLatin1Char('a')), true, ModeKind::Search},
    };
    for (const Case& row : cases) {
        palette->newPrompt();
        // Marked text stands for an unfinished composition. Switching to the editor in the middle
        // of it would interrupt the input method, so even 200 characters stay in search.
        palette->searchEditor().setMarkedText(row.composing);
        palette->setQuery(row.text);
        palette->searchEditor().setMarkedText(false);
        EXPECT_EQ(palette->mode().kind(), row.expected) << row.name;
        if (row.expected == ModeKind::Improve) {
            EXPECT_EQ(palette->draft(), row.text) << row.name;
            EXPECT_EQ(palette->draftEditor().text(), row.text) << row.name;
        }
    }
}

TEST_F(PaletteSearchTest, TextBreakingTheSourceRuleLeavesTheQueryAsItWas)
{
    palette->setQuery(QStringLiteral("kept"));
    // The null character makes the whole text unacceptable, so the query keeps its old value
    // instead of taking the part before it.
    palette->setQuery(QString(QStringLiteral("bad")) + QChar(0));
    EXPECT_EQ(palette->query(), u"kept");
    EXPECT_EQ(palette->guidance(), Palette::sourceLimitMessage());
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    // The rule also holds for an edit made in the field itself: replacing the four characters of
    // "kept" with a null character is refused.
    EXPECT_FALSE(palette->searchEditor().edit({{{0, 4}, QString(QChar(0))}}));
}

TEST_F(PaletteSearchTest, AFailedSearchEmptiesTheListAndTheNextQueryTriesAgain)
{
    savePrompt(QStringLiteral("Pinned"), QStringLiteral("Pinned text."), QChar(u'3'));
    palette->setQuery(QString());
    scheduler.runDue();
    deliver();
    ASSERT_EQ(kinds(), (std::vector<RowKind>{RowKind::Saved, RowKind::Repository}));

    failRecipes(Operation::PaletteSearch);
    palette->setQuery(QString());
    scheduler.runDue();
    deliver();
    ASSERT_TRUE(palette->searchIssue());
    EXPECT_EQ(palette->searchIssue()->kind(), RecipeStoreIssue::Kind::StorageFailure);
    // Prompts found earlier are removed as well, so the list does not show old matches for a
    // search that failed.
    EXPECT_EQ(kinds(), std::vector<RowKind>{RowKind::Repository});
    palette->setQuery(QStringLiteral("pin"));
    // The issue goes away with the new query, before its search has run.
    EXPECT_FALSE(palette->searchIssue());
}

TEST_F(PaletteSearchTest, TheHighlightMovesWithoutWrapping)
{
    savePrompt(QStringLiteral("Alpha"), QStringLiteral("a"), QChar(u'1'));
    savePrompt(QStringLiteral("Beta"), QStringLiteral("b"), QChar(u'2'));
    palette->setQuery(QString());
    scheduler.runDue();
    deliver();
    const auto ids = rowIDs();
    ASSERT_EQ(ids.size(), 3U);
    struct Case {
        std::optional<QString> from;
        int delta;
        QString to;
    };
    // Without a highlight, moving down starts at the first row and moving up at the last. At
    // either end a further move stays where it is.
    const std::vector<Case> cases = {
        {std::nullopt, 1, ids[0]}, {std::nullopt, -1, ids[2]}, {ids[0], 1, ids[1]},
        {ids[2], 1, ids[2]},       {ids[0], -1, ids[0]},       {ids[2], -1, ids[1]},
    };
    for (const Case& row : cases) {
        palette->setQuery(QString()); // clears the highlight
        if (row.from) {
            // Starting from no highlight, ids[2] takes three moves. The limit of five stops the
            // loop if the row is never reached, and the check below then fails.
            for (int step = 0; palette->selectedRowID() != row.from && step < 5; ++step) {
                palette->moveSelection(1);
            }
        }
        palette->moveSelection(row.delta);
        EXPECT_EQ(palette->selectedRowID(), row.to);
    }
}

TEST_F(PaletteSearchTest, APointedRowBecomesTheHighlightWithoutMovingAnythingElse)
{
    savePrompt(QStringLiteral("Alpha"), QStringLiteral("a"), QChar(u'1'));
    savePrompt(QStringLiteral("Beta"), QStringLiteral("b"), QChar(u'2'));
    palette->setQuery(QString());
    scheduler.runDue();
    deliver();
    const auto rows = palette->rows();
    ASSERT_EQ(rows.size(), 3U);
    int told = 0;
    QObject::connect(palette.get(), &Palette::selectedRowIDChanged, [&] { ++told; });

    palette->highlight(rows[2]);
    palette->highlight(rows[2]);
    EXPECT_EQ(palette->selectedRowID(), rows[2].id());
    EXPECT_EQ(told, 1) << "pointing at the highlighted row again changes nothing";
    EXPECT_EQ(palette->mode(), PaletteMode::search());
    // Pointing only moves the highlight. It must not load the prompt or leave an activation
    // waiting.
    EXPECT_FALSE(palette->isLoadingPrompt());
    EXPECT_FALSE(palette->selectionPending());
    // The keys go on from the pointed row.
    palette->moveSelection(-1);
    EXPECT_EQ(palette->selectedRowID(), rows[1].id());
}

TEST_F(PaletteSearchTest, ReturnActivatesTheHighlightedRowAndTabOpensTheEditor)
{
    palette->setQuery(QStringLiteral("write a haiku"));
    search();
    ASSERT_EQ(palette->selectedRowID(), u"improve");
    // Commands arrive by name from the text field, and a result of true means that the palette has
    // used them.
    EXPECT_TRUE(palette->routeTextCommand(QStringLiteral("moveDown:")));
    EXPECT_EQ(palette->selectedRowID(), u"repository");
    EXPECT_TRUE(palette->routeTextCommand(QStringLiteral("moveUp:")));
    EXPECT_TRUE(palette->routeTextCommand(QStringLiteral("insertNewline:")));
    EXPECT_EQ(palette->mode(), PaletteMode::improve());
    EXPECT_EQ(palette->draft(), u"write a haiku");

    palette->newPrompt();
    palette->setQuery(QStringLiteral("another"));
    // No search has run for "another", so no row is highlighted. Tab opens the editor on the query
    // alone, where Return acts on a row.
    EXPECT_TRUE(palette->routeTextCommand(QStringLiteral("insertTab:")));
    EXPECT_EQ(palette->draft(), u"another");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
