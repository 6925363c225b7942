/*
 * Drives the model behind one history card against a store backed by an SQLite file. A test fills
 * the store with entry() and respond(), builds the model with card(), and reads what the card
 * would show. The model passes requests such as loading or renaming to the store and follows the
 * store's changes, so a result appears only once the store has answered; settle() marks that
 * point, and several tests check the state on both sides of it. Failures are produced by changing
 * rows with SQL before a load. Whether the card is open is kept by the fixture, not by the model.
 */
#include "services/history/HistoryGroupCardModel.h"

#include "HistoryTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Status = HistoryGroupCardModel::StatusBlock;
using State = HistoryStore::ResponseLoadState;

// The issue the card should expose when the rows of a response cannot be read.
const StorageIssue kReadFailure{StorageIssue::Operation::Read, StorageIssue::Reason::DatabaseFailure};

class HistoryGroupCardModelTest : public test::HistoryStoreFixture {
protected:
    // Stands in for the owner of the open state. The model reads and writes it through two
    // callbacks, so a test can open a card before the model exists.
    bool expanded = false;
    int useCalls = 0;
    int deleteCalls = 0;
    // One element for each comparison requested, holding the full list of responses passed on.
    std::vector<std::vector<StubResponse>> compared;
    std::vector<StubResponse> saved;

    // Builds a model bound to the current store. Without the optional actions, saving, comparing
    // and running again stay unset, which the model has to take as not offered.
    std::unique_ptr<HistoryGroupCardModel> card(const Uuid& id, bool withOptionalActions = true)
    {
        HistoryGroupCardActions actions;
        actions.onUseAsInput = [this] { ++useCalls; };
        actions.onDelete = [this] { ++deleteCalls; };
        if (withOptionalActions) {
            actions.onSaveResponse = [this](const PromptStub&, const StubResponse& response) {
                saved.push_back(response);
            };
            actions.onCompareResponses = [this](const PromptStub&, const std::vector<StubResponse>& responses) {
                compared.push_back(responses);
            };
            actions.onRunAgain = [] {};
        }
        // The model gets the store itself, not the pointer, so build the card after reopenStore();
        // that call replaces the store an older card would still refer to.
        return std::make_unique<HistoryGroupCardModel>(
            *store, stub(id), HistoryCardExpansion{[this] { return expanded; }, [this](bool open) { expanded = open; }},
            std::move(actions));
    }

    // The entry's responses are read back from the file, as after a restart.
    void reopenStore()
    {
        // Lets pending writes reach the file first, so the newly opened store can find them.
        settle();
        store = open();
    }
};

TEST_F(HistoryGroupCardModelTest, BadgeStatusAndCachedNoteFollowTheLoad)
{
    // A badge with a plus gives a lower bound: the responses held in memory, while the file may
    // contain more. After a complete load the count is exact and the plus goes. No badge at all
    // means nothing is known yet, which differs from 0 runs.
    const struct {
        const char* name;
        int cached;     // responses appended in this run
        int saved;      // responses only in the file
        int oversized;  // of those, holding a text over the history's limit
        bool load;
        bool breakLoad;
        std::optional<QString> badge;
        // Loading also covers a load nobody has asked for yet, as the first two cases show.
        Status status;
        // The note goes with responses that are shown from memory while the file has not been read
        // in full, either before a load or after a failed one.
        bool note;
        QString noResponses = HistoryGroupCardModel::noResponsesText();
    } cases[] = {
        {"nothing held, nothing loaded", 0, 1, 0, false, false, std::nullopt, Status::Loading, false},
        {"two held, not loaded", 2, 0, 0, false, false, QStringLiteral("2+ runs"), Status::Loading, true},
        {"loaded with none", 0, 0, 0, true, false, QStringLiteral("0 runs"), Status::NoResponses, false},
        {"loaded one, not made singular", 0, 1, 0, true, false, QStringLiteral("1 runs"), Status::None, false},
        {"failed with one held", 1, 1, 0, true, true, QStringLiteral("1+ runs"), Status::Failed, true},
        {"failed with none held", 0, 1, 0, true, true, std::nullopt, Status::Failed, false},
        {"the only one left out", 0, 1, 1, true, false, QStringLiteral("0 runs \u00b7 1 left out"),
         Status::NoResponses, false, QStringLiteral("No responses shown: 1 was left out as too large to read.")},
        {"two left out", 0, 2, 2, true, false, QStringLiteral("0 runs \u00b7 2 left out"), Status::NoResponses,
         false, QStringLiteral("No responses shown: 2 were left out as too large to read.")},
        {"one of two left out", 0, 2, 1, true, false, QStringLiteral("1 runs \u00b7 1 left out"), Status::None,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = entry(QStringLiteral("source"));
        for (int i = 0; i < c.saved; ++i) {
            respond(id, i < c.oversized ? QStringLiteral("oversized") : QStringLiteral("saved"));
        }
        // From here the saved responses exist only in the file, while the cached ones added below
        // are held by the new store.
        reopenStore();
        // hex() turns n zero bytes into 2n zeros, and replacing each 00 with x leaves n letters.
        // With n one above the limit, the text is too large by a single byte.
        sql(QStringLiteral("UPDATE stub_responses SET text = replace(hex(zeroblob(%1)), '00', 'x') "
                           "WHERE text = 'oversized'")
                .arg(SQLiteDatabase::kHistoryTextBytes + 1));
        for (int i = 0; i < c.cached; ++i) {
            respond(id, QStringLiteral("cached"));
        }
        if (c.breakLoad) {
            // The cached response must be in the file before the update, so that its row is broken
            // too.
            settle();
            sql(QStringLiteral("UPDATE palette_response_metadata SET target_id = 'broken'"));
        }
        auto model = card(id);
        if (c.load) {
            // The load is started on the store, not on the card; the model still has to reflect
            // the outcome.
            store->loadResponses(id);
            settle();
        }
        EXPECT_EQ(model->runsBadge(), c.badge);
        EXPECT_EQ(model->statusBlock(), c.status);
        EXPECT_EQ(model->noResponsesLine(), c.noResponses);
        EXPECT_EQ(model->showsCachedNote(), c.note);
        EXPECT_EQ(model->loadIssue(), c.breakLoad ? std::optional(kReadFailure) : std::nullopt);
        // Removes this case's entry and any broken rows, so they cannot make the next load fail.
        store->clearAll();
        settle();
    }
}

TEST_F(HistoryGroupCardModelTest, OpeningAsksForTheResponsesAndOnlyRetryRestartsAFailedLoad)
{
    const Uuid id = entry(QStringLiteral("source"));
    const StubResponse response = respond(id, QStringLiteral("one"));
    reopenStore();
    settle();
    // Broken before the card is shown, so the first load is bound to fail.
    sql(QStringLiteral("UPDATE palette_response_metadata SET target_id = 'broken'"));

    expanded = true;
    auto model = card(id);
    int changes = 0;
    QObject::connect(model.get(), &HistoryGroupCardModel::changed, [&] { ++changes; });
    // The card is already open, so showing it is enough to request the responses.
    model->shown();
    EXPECT_EQ(model->loadState(), State::loading());
    settle();
    EXPECT_EQ(model->loadState(), State::failed(kReadFailure));
    // Just some notification is required; how many the model sends on the way is left open.
    EXPECT_GT(changes, 0);

    // With the broken rows gone a new read can succeed, so the failed state that remains after
    // reopening shows that no read was started.
    sql(QStringLiteral("DELETE FROM palette_response_metadata"));
    model->toggleExpanded();
    EXPECT_FALSE(expanded);
    model->toggleExpanded();
    EXPECT_TRUE(expanded);
    // Reopening asks again, but the store starts nothing from the failed state.
    EXPECT_EQ(model->loadState(), State::failed(kReadFailure));
    // The explicit retry is what leaves the failed state. The response then loads even though its
    // metadata row has been deleted.
    model->retryResponses();
    settle();
    EXPECT_EQ(model->loadState(), State::loaded());
    ASSERT_EQ(model->responses().size(), 1u);
    EXPECT_EQ(model->responses()[0].id, response.id);
    EXPECT_EQ(model->runsBadge(), QStringLiteral("1 runs"));
}

TEST_F(HistoryGroupCardModelTest, AClosedCardLoadsNothingUntilOpened)
{
    const Uuid id = entry(QStringLiteral("source"));
    auto model = card(id);
    // Being shown while closed must not cost a read, so the state stays idle.
    model->shown();
    EXPECT_EQ(model->loadState(), State::idle());
    // The label names what activating the header will do, so a closed card says Expand and an open
    // one Collapse.
    EXPECT_EQ(model->headerAccessibility(), QStringLiteral("Expand history entry: source"));
    model->toggleExpanded();
    EXPECT_EQ(model->loadState(), State::loading());
    EXPECT_EQ(model->headerAccessibility(), QStringLiteral("Collapse history entry: source"));
    settle();
    EXPECT_EQ(model->statusBlock(), Status::NoResponses);
}

TEST_F(HistoryGroupCardModelTest, CommittingTheDisplayName)
{
    // Committing trims the ends, keeps blanks inside the name, and compares the result with the
    // stored name. Blank input means no name: it removes an existing one and is no change for an
    // entry without one.
    const struct {
        const char* name;
        std::optional<QString> stored;
        QString typed;
        std::optional<QString> storedAfter;  // once the store has answered
        QString draftAtOnce;                 // before the store answers
    } cases[] = {
        {"new name trimmed of blanks and line breaks", std::nullopt, QStringLiteral(" \n Draft  one\t\n"),
         QStringLiteral("Draft  one"), QString()},
        {"current name padded calls nothing", QStringLiteral("Kept"), QStringLiteral("  Kept  "),
         QStringLiteral("Kept"), QStringLiteral("Kept")},
        {"only blanks on a named entry removes the name", QStringLiteral("Kept"), QStringLiteral("   "),
         std::nullopt, QStringLiteral("Kept")},
        {"only blanks on an unnamed entry calls nothing", std::nullopt, QStringLiteral(" \n "), std::nullopt,
         QString()},
        {"a renamed entry shows the stored name until the store confirms", QStringLiteral("Old"),
         QStringLiteral("New"), QStringLiteral("New"), QStringLiteral("Old")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = entry(QStringLiteral("source text"));
        if (c.stored) {
            store->renameStub(id, c.stored);
        }
        // The initial rename has to be finished before the counter is connected, or it would be
        // counted as a change made by the commit.
        settle();
        auto model = card(id);
        int storeChanges = 0;
        // The model is the context object, so the connection ends with it. The store outlives this
        // iteration, while the counter captured by reference does not.
        QObject::connect(store.get(), &HistoryStore::stubsChanged, model.get(), [&] { ++storeChanges; });
        model->shown();
        EXPECT_EQ(model->displayNameDraft(), c.stored.value_or(QString()));
        model->setDisplayNameDraft(c.typed);
        model->commitDisplayName();
        // The draft falls back to the stored name at once. For Old changed to New it reads Old
        // here and New after settle(), so the field never claims a name the store has not taken.
        EXPECT_EQ(model->displayNameDraft(), c.draftAtOnce);
        settle();
        EXPECT_EQ(stub(id).displayName, c.storedAfter);
        EXPECT_EQ(model->stub().displayName, c.storedAfter);
        EXPECT_EQ(model->displayNameDraft(), c.storedAfter.value_or(QString()));
        // A commit that changes nothing never reaches the store.
        EXPECT_EQ(storeChanges, c.stored == c.storedAfter ? 0 : 1);
        // The header falls back to the source text when the entry has no display name.
        EXPECT_EQ(model->headerAccessibility().endsWith(c.storedAfter.value_or(QStringLiteral("source text"))),
                  true);
    }
}

TEST_F(HistoryGroupCardModelTest, AStoredRenameOverwritesAnUncommittedEdit)
{
    const Uuid id = entry(QStringLiteral("source"));
    settle();
    auto model = card(id);
    model->shown();
    model->setDisplayNameDraft(QStringLiteral("half typed"));
    // A rename arriving from outside the card wins over the draft, even though the typed text was
    // never committed.
    store->renameStub(id, QStringLiteral("from elsewhere"));
    settle();
    EXPECT_EQ(model->displayNameDraft(), QStringLiteral("from elsewhere"));
}

TEST_F(HistoryGroupCardModelTest, DiffNeedsTwoCompleteResponsesAndPassesThemAll)
{
    // A response that is incomplete, truncated or failed does not count towards the two that are
    // needed, so each of the last three cases is left with one.
    const struct {
        const char* name;
        bool secondIncomplete;
        bool secondTruncated;
        bool secondError;
        bool enabled;
    } cases[] = {
        {"two complete", false, false, false, true},
        {"one incomplete", true, false, false, false},
        {"one truncated", false, true, false, false},
        {"one failed", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would otherwise keep the comparison from an earlier
        // case.
        compared.clear();
        const Uuid id = entry(QStringLiteral("source"));
        respond(id, QStringLiteral("first"));
        respond(id, QStringLiteral("second"), target(c.secondIncomplete, c.secondTruncated),
                c.secondError ? std::optional(QStringLiteral("boom")) : std::nullopt);
        respond(id, QString());  // never complete, still passed on
        auto model = card(id);
        EXPECT_EQ(model->diffEnabled(), c.enabled);
        // Called in the disabled cases as well: the model itself has to hold the action back, not
        // just report it as disabled.
        model->compareResponses();
        if (c.enabled) {
            ASSERT_EQ(compared.size(), 1u);
            // Complete responses decide whether comparing is possible, but the callback gets the
            // entry's whole list in the store's order, including the empty third one.
            EXPECT_EQ(compared[0], store->responses().at(id));
            EXPECT_EQ(compared[0].size(), 3u);
        } else {
            EXPECT_TRUE(compared.empty());
        }
    }
}

TEST_F(HistoryGroupCardModelTest, InstructionAndNudgeLines)
{
    using Line = HistoryGroupCardModel::Line;
    // Only the name and the nudge vary; each group gets a fresh identity.
    const auto group = [](std::optional<QString> name, std::optional<QString> nudge) {
        return HistoryGroupMetadata{Uuid::generate(), std::move(name), std::move(nudge), std::nullopt};
    };
    // Missing metadata reads Unknown, because nothing was recorded. Metadata with an absent or
    // empty nudge reads No nudge, because it is known that there was none. The flag in a line is
    // set just where the line carries the nudge's own text, and blanks in that text are not
    // trimmed.
    const struct {
        const char* name;
        std::optional<HistoryGroupMetadata> metadata;
        Line instruction;
        Line nudge;
    } cases[] = {
        {"no metadata", std::nullopt, {QStringLiteral("Instruction: Unknown")}, {QStringLiteral("Nudge: Unknown")}},
        {"named with a nudge", group(QStringLiteral("Tighten"), QStringLiteral("shorter")),
         {QStringLiteral("Instruction: Tighten")}, {QStringLiteral("Nudge: shorter"), true}},
        {"blank nudge is shown as it is", group(std::nullopt, QStringLiteral("  ")),
         {QStringLiteral("Instruction: Unknown")}, {QStringLiteral("Nudge:   "), true}},
        {"empty nudge", group(QStringLiteral("Tighten"), QString()), {QStringLiteral("Instruction: Tighten")},
         {QStringLiteral("No nudge")}},
        {"absent nudge", group(QStringLiteral("Tighten"), std::nullopt), {QStringLiteral("Instruction: Tighten")},
         {QStringLiteral("No nudge")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = card(entry(QStringLiteral("source"), c.metadata));
        EXPECT_EQ(model->instructionLine(), c.instruction);
        EXPECT_EQ(model->nudgeLine(), c.nudge);
    }
}

TEST_F(HistoryGroupCardModelTest, ResponseRowWording)
{
    const Uuid id = entry(QStringLiteral("source"));
    const StubResponse ok = respond(id, QStringLiteral("  three  words\nhere  "));
    // The error is present but empty. Its presence alone makes the response failed, and the
    // partial text is not shown in its place.
    const StubResponse failed = respond(id, QStringLiteral("partial"), target(), QString());
    const StubResponse legacy = respond(id, QStringLiteral("old"), std::nullopt);
    HistoryResponseMetadata sparse = target();
    // Metadata exists but two of its values do not, so each is named Unknown separately, unlike
    // the legacy response, which has no metadata and gets a single sentence.
    sparse.cli.reset();
    sparse.reportedModel.reset();
    const StubResponse unknowns = respond(id, QStringLiteral("x"), sparse);
    auto model = card(id);

    // Runs of whitespace count as one break and the ends add nothing, so the text has 3 words.
    EXPECT_EQ(HistoryGroupCardModel::wordLine(ok), QStringLiteral("3 words \u00B7 1.2s"));
    EXPECT_EQ(HistoryGroupCardModel::displayedText(failed), QString());
    EXPECT_EQ(HistoryGroupCardModel::attributionLine(ok).text,
              QStringLiteral("CLI: claude \u00B7 requested: sonnet \u00B7 reported: claude-sonnet-4"));
    EXPECT_EQ(HistoryGroupCardModel::attributionLine(unknowns).text,
              QStringLiteral("CLI: Unknown \u00B7 requested: sonnet \u00B7 reported: Unknown"));
    EXPECT_EQ(HistoryGroupCardModel::attributionLine(legacy).text,
              QStringLiteral("Model attribution unavailable for this legacy response."));
    // An error with an empty text offers nothing to save, even with the action.
    EXPECT_TRUE(model->offersSave(ok));
    EXPECT_FALSE(model->offersSave(failed));
    // Saving is refused by the model as well, so just the second call reaches the callback.
    model->saveResponse(failed);
    model->saveResponse(ok);
    EXPECT_EQ(saved, std::vector<StubResponse>{ok});
    EXPECT_EQ(model->rowAccessibility(failed), QStringLiteral("Expand claude-sonnet-4 response, Failed"));
    // The row's label changes its verb with the open state, as the header's does, and ends with
    // the outcome of the response.
    model->toggleResponse(ok.id);
    EXPECT_EQ(model->rowAccessibility(ok), QStringLiteral("Collapse claude-sonnet-4 response, Complete"));

    // The same response can no longer be saved once the save action is unset.
    auto bare = card(id, false);
    EXPECT_FALSE(bare->offersSave(ok));
}

TEST_F(HistoryGroupCardModelTest, KeptResponseIsMarked)
{
    const Uuid id = entry(QStringLiteral("source"),
                          HistoryGroupMetadata{Uuid::generate(), std::nullopt, std::nullopt, std::nullopt});
    const StubResponse first = respond(id, QStringLiteral("first"));
    const StubResponse second = respond(id, QStringLiteral("second"));
    bool done = false;
    // The store confirms through the callback, so the card is built only after done is set and the
    // kept mark is known.
    store->keepResponse(id, second.id, [&](bool) { done = true; });
    settle();
    ASSERT_TRUE(done);
    auto model = card(id);
    EXPECT_FALSE(model->isKept(first));
    EXPECT_TRUE(model->isKept(second));
    EXPECT_TRUE(model->rowAccessibility(second).endsWith(QStringLiteral(", kept")));
}

TEST_F(HistoryGroupCardModelTest, OpenRowsOfResponsesThatLeaveAreForgotten)
{
    const Uuid id = entry(QStringLiteral("source"));
    const StubResponse first = respond(id, QStringLiteral("first"));
    const StubResponse second = respond(id, QStringLiteral("second"));
    // The responses are loaded from the file here, so the open rows are tested on a card that has
    // completed a load.
    reopenStore();
    expanded = true;
    auto model = card(id);
    model->shown();
    settle();
    const Uuid gone = Uuid::generate();
    model->toggleResponse(first.id);
    // Opened and closed again, so this row must stay closed when the list changes below.
    model->toggleResponse(second.id);
    model->toggleResponse(second.id);
    // An id without a response is accepted and stays open for now; unknown ids are dropped when
    // the responses change, not when they are toggled.
    model->toggleResponse(gone);
    EXPECT_TRUE(model->isResponseExpanded(first.id));
    EXPECT_FALSE(model->isResponseExpanded(second.id));
    EXPECT_TRUE(model->isResponseExpanded(gone));
    // The added response makes the model compare its open rows with the current list. No settle()
    // is needed, since the new response is visible to the card at once. The first row is still in
    // the list and stays open, the unknown id is forgotten, and the new row starts closed.
    const StubResponse third = respond(id, QStringLiteral("third"));
    EXPECT_TRUE(model->isResponseExpanded(first.id));
    EXPECT_FALSE(model->isResponseExpanded(third.id));
    EXPECT_FALSE(model->isResponseExpanded(gone));
}

// Needs no store, because the count is a static function of the text.
TEST(HistoryGroupCardWordCountTest, CountsPiecesBetweenWhitespace)
{
    // Leading, trailing and repeated whitespace yields no empty pieces. A no-break space and a
    // line separator split words too, so the last text gives non, breaking and line.
    const struct {
        QString text;
        qsizetype words;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("   \n\t"), 0},
        {QStringLiteral("one  two\nthree"), 3},
        {QStringLiteral("\n one two \n"), 2},
        {QStringLiteral("non\u00A0breaking\u2028line"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(HistoryGroupCardModel::wordCount(c.text), c.words);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
