/*
 * Checks the history view model against a real store and a scheduler the tests advance by hand. A
 * typical test adds entries, settles, sets a query, advances 180 ms so the debounced search goes
 * out, and settles again to load its result. Visible entries, search status, empty-state text and
 * confirmation flags are then read from the model. The model works on the fixture's store, so
 * tests that swap the store drop the model first and build a new one afterwards.
 */
#include "services/history/HistoryViewModel.h"

#include "HistoryTesting.h"
#include "stores/DatabaseStoreCore.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Status = HistoryViewModel::SearchStatus;
using Empty = HistoryViewModel::EmptyState;

// The expected empty states hold a title and a detail text and are compared whole, so a change to
// either text fails the tests that use it.
const Empty kNoHistory{QStringLiteral("No history yet"),
                       QStringLiteral("Improve a prompt from the palette and it lands here with every response.")};
const Empty kNotComplete{QStringLiteral("History search is not complete."),
                         QStringLiteral("Loading or a failed search does not establish that history is empty.")};
const Empty kNoMatches{QStringLiteral("No matching prompts or results."),
                       QStringLiteral("Try different source or result text.")};

class HistoryViewModelTest : public test::HistoryStoreFixture {
protected:
    // Runs on the fixture's clock, which the store also uses, so advancing the scheduler keeps
    // both on the same time.
    test::ManualScheduler scheduler{clock};
    std::vector<PromptStub> reused;
    std::vector<PromptStub> ranAgain;
    // Declared last, so it is destroyed before the scheduler and the two lists its callbacks write
    // to, and before the store in the base class.
    std::unique_ptr<HistoryViewModel> model;

    void SetUp() override
    {
        // The base has to open the store first, because makeModel() dereferences it.
        HistoryStoreFixture::SetUp();
        model = makeModel();
    }

    std::unique_ptr<HistoryViewModel> makeModel(bool withRunAgain = true)
    {
        HistoryViewActions actions;
        actions.onUseAsInput = [this](const PromptStub& stub) { reused.push_back(stub); };
        // Without this the handler stays empty, which stands for a host that cannot run a prompt
        // again.
        if (withRunAgain) {
            actions.onRunAgain = [this](const PromptStub& stub) { ranAgain.push_back(stub); };
        }
        return std::make_unique<HistoryViewModel>(*store, scheduler, std::move(actions));
    }

    // Gives the visible texts in the model's order, so a comparison checks the order as well as
    // the set.
    std::vector<QString> visibleTexts() const
    {
        std::vector<QString> texts;
        for (const auto& stub : model->visibleStubs()) {
            texts.push_back(stub.text);
        }
        return texts;
    }
};

// A keystroke restarts the 180 ms wait. In the first case the texts arrive at 0, 179 and 279 ms;
// nothing has gone out at 458 ms, and "abc" goes out at 459 ms. "a" and "ab" are never submitted,
// although more than 180 ms pass after the first keystroke.
TEST_F(HistoryViewModelTest, TypingSendsOneSearchAfterTheLastKeystroke)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, QString>> typing;  // wait, then the field's text
        QString submitted;  // once everything has settled
    } cases[] = {
        {"three keystrokes under 180 ms apart",
         {{0ms, QStringLiteral("a")}, {179ms, QStringLiteral("ab")}, {100ms, QStringLiteral("abc")}},
         QStringLiteral("abc")},
        {"one character typed and deleted", {{0ms, QStringLiteral("a")}, {179ms, QString()}}, QString()},
        {"blanks are searched as typed", {{0ms, QStringLiteral("  ")}}, QStringLiteral("  ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model = makeModel();
        for (const auto& [wait, text] : c.typing) {
            scheduler.advance(wait);
            model->setQuery(text);
            EXPECT_EQ(model->submittedQuery(), QString());
        }
        scheduler.advance(179ms);
        EXPECT_EQ(model->submittedQuery(), QString());
        // The store is asked too: an idle search state shows that no search reached it early,
        // whatever the model reports.
        EXPECT_EQ(store->searchState().kind(), HistoryStore::ResponseLoadState::Kind::Idle);
        // Completes the 180 ms since the last keystroke, so this single millisecond decides
        // between sent and not sent.
        scheduler.advance(1ms);
        EXPECT_EQ(model->submittedQuery(), c.submitted);
        // A long further wait shows that no later timer replaces the submitted text.
        scheduler.advance(10s);
        EXPECT_EQ(model->submittedQuery(), c.submitted);
        settle();
        store = open();
    }
}

TEST_F(HistoryViewModelTest, AnEmptyHealthyHistory)
{
    EXPECT_TRUE(model->visibleStubs().empty());
    EXPECT_EQ(model->countText(), QStringLiteral("0 prompts"));
    EXPECT_FALSE(model->clearAllEnabled());
    EXPECT_EQ(model->emptyState(), kNoHistory);
    EXPECT_EQ(model->searchStatus(), Status::None);
    // Asking to clear an empty history is ignored, so no confirmation opens even when the request
    // bypasses the disabled button.
    model->requestClearAll();
    EXPECT_FALSE(model->isConfirmingClearAll());
}

TEST_F(HistoryViewModelTest, TheInMemoryFallbackDoesNotClaimAnEmptyHistory)
{
    model.reset();
    // The database itself opens normally and is empty, just as in the healthy case. The Open issue
    // handed to the store is what changes the wording.
    store = open(StorageIssue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure});
    model = makeModel();
    EXPECT_EQ(model->emptyState(),
              (Empty{QStringLiteral("No history available in this session"),
                     QStringLiteral("Check the History storage status before assuming saved history is empty.")}));
}

TEST_F(HistoryViewModelTest, AHistoryWhoseReadWasRefusedSaysItCouldNotBeRead)
{
    // A nudge longer than any the application writes refuses the whole read.
    entry(QStringLiteral("alpha"), HistoryGroupMetadata{Uuid::generate()});
    settle();
    model.reset();
    // The store is closed before the file is altered and opened again afterwards, so the changed
    // row is met by the initial read.
    store.reset();
    // hex(zeroblob(5000)) gives 10,000 zeros, which are 5,000 pairs of "00"; replacing each pair
    // by one letter leaves a nudge of 5,000 characters. The entry was created with metadata so
    // that this table has a row to update.
    sql(QStringLiteral("UPDATE palette_stub_metadata SET nudge = replace(hex(zeroblob(5000)), '00', 'n')"));
    store = open();
    model = makeModel();
    EXPECT_EQ(store->storageHealth().issue(),
              (StorageIssue{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure}));
    EXPECT_EQ(model->emptyState(),
              (Empty{QStringLiteral("History could not be read"),
                     QStringLiteral("Check the History storage status before assuming saved history is empty.")}));
}

TEST_F(HistoryViewModelTest, AQueryWithoutMatchesIsIncompleteUntilItsSearchLoads)
{
    entry(QStringLiteral("alpha"));
    settle();
    model->setQuery(QStringLiteral("zzz"));
    // The status is already Searching during the debounce, before anything is submitted. Otherwise
    // the view would claim for 180 ms that there are no matches.
    EXPECT_EQ(model->searchStatus(), Status::Searching);
    EXPECT_TRUE(model->visibleStubs().empty());
    EXPECT_EQ(model->emptyState(), kNotComplete);
    scheduler.advance(180ms);
    EXPECT_EQ(model->searchStatus(), Status::Searching);
    EXPECT_EQ(model->emptyState(), kNotComplete);
    // Running the queued search and its posted result is what turns "not complete" into "no
    // matches"; submitting the query alone is not enough.
    settle();
    EXPECT_EQ(model->searchStatus(), Status::None);
    EXPECT_EQ(model->emptyState(), kNoMatches);
}

TEST_F(HistoryViewModelTest, MatchesKeepTheHistoryOrderAndEarlierMatchesStayWhileSearching)
{
    entry(QStringLiteral("alpha one"));
    entry(QStringLiteral("beta"));
    entry(QStringLiteral("alpha two"));
    settle();
    model->setQuery(QStringLiteral("alpha"));
    scheduler.advance(180ms);
    settle();
    // The newest entry comes first: "alpha two" was added last and leads, and "beta" between them
    // is left out.
    EXPECT_EQ(visibleTexts(), (std::vector<QString>{QStringLiteral("alpha two"), QStringLiteral("alpha one")}));
    EXPECT_EQ(model->countText(), QStringLiteral("2 prompts"));

    model->setQuery(QStringLiteral("alpha t"));
    EXPECT_EQ(model->searchStatus(), Status::Searching);
    // Just one entry matches "alpha t", but its search has not run, so both matches of "alpha"
    // remain visible.
    EXPECT_EQ(visibleTexts().size(), 2u);

    // Emptying the field shows everything at once, whatever is still running.
    model->setQuery(QString());
    EXPECT_EQ(model->searchStatus(), Status::None);
    EXPECT_EQ(visibleTexts().size(), 3u);
    // The submitted text lags behind the field. "alpha t" was replaced before its 180 ms were
    // over, and the empty text is still waiting for its own.
    EXPECT_EQ(model->submittedQuery(), QStringLiteral("alpha"));
}

TEST_F(HistoryViewModelTest, ARefusedQueryShowsTheFailureAndKeepsThePreviousMatches)
{
    entry(QStringLiteral("alpha"));
    settle();
    model->setQuery(QStringLiteral("alpha"));
    scheduler.advance(180ms);
    settle();
    ASSERT_EQ(visibleTexts().size(), 1u);

    // One character above the store's limit, the shortest query it refuses.
    model->setQuery(QString(HistoryStore::kSearchCharacterLimit + 1, QLatin1Char('a')));
    scheduler.advance(180ms);
    settle();
    EXPECT_EQ(model->searchStatus(), Status::Failed);
    ASSERT_TRUE(model->searchIssue());
    EXPECT_EQ(model->searchIssue()->operation, StorageIssue::Operation::Read);
    // The one match left is from the earlier "alpha" search; a failure does not empty the list.
    EXPECT_EQ(visibleTexts().size(), 1u);

    model->setQuery(QStringLiteral("alph"));
    // Retrying submits what the field holds now, not the query that failed, and does so without
    // the debounce: the scheduler is not advanced between typing "alph" and the check.
    model->retrySearch();
    EXPECT_EQ(model->submittedQuery(), QStringLiteral("alph"));
    settle();
    EXPECT_EQ(model->searchStatus(), Status::None);
}

TEST_F(HistoryViewModelTest, AChangedHistoryReRunsAnOpenSearchAtOnce)
{
    const Uuid first = entry(QStringLiteral("alpha"));
    settle();
    model->setQuery(QStringLiteral("alpha"));
    scheduler.advance(180ms);
    settle();
    // The search goes out once the store has queued the new entry's write,
    // so it finds the entry; no debounce wait is needed.
    entry(QStringLiteral("alpha again"));
    // Two rounds are needed. The first runs the write and its main-thread steps, which may queue
    // the search; the second runs that search and delivers its result.
    settle();
    settle();
    EXPECT_EQ(visibleTexts().size(), 2u);

    // Renaming changes the history without adding a match, so the search must end settled with the
    // same two entries.
    store->renameStub(first, QStringLiteral("named"));
    settle();
    settle();
    settle();
    EXPECT_EQ(model->searchStatus(), Status::None);
    EXPECT_EQ(visibleTexts().size(), 2u);
    // The debounce had nothing left to send.
    scheduler.advance(10s);
    EXPECT_EQ(model->submittedQuery(), QStringLiteral("alpha"));
}

TEST_F(HistoryViewModelTest, ClearAllAsksFirstAndClearsTheWholeHistory)
{
    entry(QStringLiteral("alpha"));
    entry(QStringLiteral("beta"));
    settle();
    model->setQuery(QStringLiteral("alpha"));
    scheduler.advance(180ms);
    settle();
    EXPECT_TRUE(model->clearAllEnabled());

    model->requestClearAll();
    EXPECT_TRUE(model->isConfirmingClearAll());
    model->dismissClearAll();
    EXPECT_FALSE(model->isConfirmingClearAll());
    settle();
    // The query matches one entry, but both are counted here: dismissing removes nothing, and the
    // store is read directly rather than through the filtered view.
    EXPECT_EQ(store->stubs().size(), 2u);

    model->requestClearAll();
    model->confirmClearAll();
    EXPECT_FALSE(model->isConfirmingClearAll());
    settle();
    // Clearing covers "beta" as well, although the open search was hiding it.
    EXPECT_TRUE(store->stubs().empty());
    EXPECT_FALSE(model->clearAllEnabled());
}

TEST_F(HistoryViewModelTest, DeletingAsksFirstAndForgetsTheOpenCard)
{
    const Uuid kept = entry(QStringLiteral("stays"));
    const Uuid removed = entry(QStringLiteral("goes"));
    settle();
    model->setExpanded(kept, true);
    model->setExpanded(removed, true);

    auto actions = model->cardActions(stub(removed));
    // onDelete just records the id awaiting confirmation. The same action object is used again
    // after the dismissal and must still name its entry.
    actions.onDelete();
    EXPECT_EQ(model->pendingDeleteID(), removed);
    model->dismissDelete();
    EXPECT_FALSE(model->pendingDeleteID());
    settle();
    EXPECT_EQ(store->stubs().size(), 2u);

    actions.onDelete();
    model->confirmDelete();
    EXPECT_FALSE(model->pendingDeleteID());
    // Still open until the store has removed it.
    EXPECT_TRUE(model->isExpanded(removed));
    settle();
    EXPECT_EQ(store->stubs().size(), 1u);
    // The expansion of a removed entry is dropped along with it, while that of the remaining entry
    // survives the change.
    EXPECT_FALSE(model->isExpanded(removed));
    EXPECT_TRUE(model->isExpanded(kept));
}

// A history read from a folder that cannot be written is a copy in memory:
// an entry deleted there would come back at the next start, so neither
// deletion is offered, nor done when asked, and the file keeps every entry.
TEST_F(HistoryViewModelTest, AReadOnlyCopyOffersNoDeletion)
{
    const Uuid id = entry(QStringLiteral("kept on disk"));
    settle();
    model.reset();
    store.reset();
    auto copy = SQLiteDatabase::openCopyInMemory(path());
    ASSERT_TRUE(copy.has_value());
    // Mode and initial issue are derived from the opened database instead of being chosen by the
    // test, and the assertion below confirms that they lead to a read-only copy.
    const DatabaseStoreCore::Keeping keeping = DatabaseStoreCore::keeping(**copy);
    store = std::make_unique<HistoryStore>(std::move(*copy), keeping.mode, keeping.initialIssue, clock);
    ASSERT_TRUE(store->keepsReadOnlyCopy());
    model = makeModel();

    EXPECT_FALSE(model->offersDeletion());
    EXPECT_FALSE(model->clearAllEnabled());
    EXPECT_FALSE(model->cardActions(stub(id)).onDelete);
    // The requests are made directly, past the missing action and the disabled button, to show
    // that the model refuses them itself.
    model->requestClearAll();
    model->requestDelete(id);
    EXPECT_FALSE(model->isConfirmingClearAll());
    EXPECT_FALSE(model->pendingDeleteID());
    settle();
    EXPECT_EQ(store->stubs().size(), 1u);
    EXPECT_TRUE(model->cardActions(stub(id)).onUseAsInput) << "what changes nothing is still offered";
}

TEST_F(HistoryViewModelTest, CardActionsCarryTheirEntryAndLeaveOutWhatTheHostLacks)
{
    const Uuid id = entry(QStringLiteral("source"));
    settle();
    auto actions = model->cardActions(stub(id));
    // The handler takes no argument: the entry was bound when the actions were built, and its id
    // arrives in the host's callback.
    actions.onUseAsInput();
    ASSERT_TRUE(actions.onRunAgain);
    actions.onRunAgain();
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused[0].id, id);
    ASSERT_EQ(ranAgain.size(), 1u);
    EXPECT_EQ(ranAgain[0].id, id);
    // makeModel() sets no handler for saving or comparing, so these actions must be empty rather
    // than present without effect.
    EXPECT_FALSE(actions.onSaveResponse);
    EXPECT_FALSE(actions.onCompareResponses);

    auto bare = makeModel(false);
    EXPECT_FALSE(bare->cardActions(stub(id)).onRunAgain);

    // A getter and setter pair bound to one entry. Setting through it must show in isExpanded(),
    // since both use the model's state.
    auto expansion = model->cardExpansion(id);
    EXPECT_FALSE(expansion.get());
    expansion.set(true);
    EXPECT_TRUE(model->isExpanded(id));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
