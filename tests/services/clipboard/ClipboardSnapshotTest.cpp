/*
 * Drives the clipboard capture through a fake reader whose contents, change count and callbacks
 * the tests set, and checks what comes back: a full snapshot or nothing. The reader counts
 * manifest and data calls, so the tests also see how far a capture went before it gave up. A
 * capture lists the clipboard, reads the flavours, then lists again; the callbacks change the fake
 * in the middle of those steps. The last two tests cover the cancellation flag, and the scheduler
 * on a clock moved by hand.
 */
#include "services/clipboard/ClipboardSnapshot.h"

#include "services/clipboard/ClipboardBroker.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::FakeSnapshotReader;
using Flavour = FakeSnapshotReader::Flavour;
using Items = FakeSnapshotReader::Items;

const QString kText = ClipboardSnapshot::kPlainText.toString();
const QString kHTML = ClipboardSnapshot::kHTML.toString();
const QString kPNG = ClipboardSnapshot::kPNG.toString();

Flavour flavour(const QString& identifier, QByteArray data = QByteArrayLiteral("x"))
{
    return Flavour{identifier, std::move(data), true};
}

std::optional<ClipboardSnapshot> capture(FakeSnapshotReader& reader, const std::function<bool()>& isCancelled = [] {
    return false;
})
{
    // Hands in the reader's own current count as the expected one, so a test using this helper
    // starts from a clipboard that has not moved. The test of changes calls the real capture
    // itself, with a count taken earlier.
    return ClipboardSnapshot::capture(reader, reader.count, isCancelled);
}

TEST(ClipboardSnapshot, KeepsEveryItemAndFlavourInTheClipboardsOrder)
{
    // The PNG bytes give their length, 6, because they contain a zero byte: a length found by
    // scanning would stop after the first four.
    const Items items = {
        {flavour(kHTML, QByteArrayLiteral("<b>a</b>")), flavour(kText, QByteArrayLiteral("a"))},
        {flavour(ClipboardSnapshot::kFileURL.toString(), QByteArrayLiteral("file:///tmp/a"))},
        {flavour(kPNG, QByteArray("\x89PNG\0\1", 6))},
    };
    FakeSnapshotReader reader(items);

    const auto snapshot = capture(reader);

    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->items().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& representations = snapshot->items()[i].representations;
        ASSERT_EQ(representations.size(), items[i].size());
        for (std::size_t j = 0; j < items[i].size(); ++j) {
            EXPECT_EQ(representations[j].type, items[i][j].identifier);
            EXPECT_EQ(representations[j].data, items[i][j].data);
        }
    }
}

TEST(ClipboardSnapshot, AnEmptyClipboardIsAnEmptySnapshot)
{
    FakeSnapshotReader reader;

    const auto snapshot = capture(reader);

    // An empty clipboard is a success with no items, distinct from the missing value that a
    // refusal gives.
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->items().empty());
}

// Refusals on the shape or types of the clipboard, all decided before any
// flavour's bytes are read.
TEST(ClipboardSnapshot, RefusesAClipboardOutsideTheLimitsBeforeReadingAnyData)
{
    const auto textItems = [](std::size_t count) { return Items(count, {flavour(kText)}); };
    std::vector<Flavour> seventeen;
    // Identifiers run from public.type-0 to public.type-16, so none repeats and this case cannot
    // be taken for the one with a flavour listed twice.
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back(flavour(QStringLiteral("public.type-%1").arg(i)));
    }
    struct Case {
        const char* name;
        Items items;
    };
    const std::vector<Case> cases = {
        {"nine items", textItems(9)},
        {"an item without flavours", {{flavour(kText)}, {}}},
        {"an item with seventeen flavours", {seventeen}},
        {"one flavour listed twice", {{flavour(kText), flavour(kHTML), flavour(kText)}}},
        {"text beside a private type", {{flavour(kText), flavour(QStringLiteral("com.example.private"))}}},
        {"a private type in a later item", {{flavour(kText)}, {flavour(QStringLiteral("text/plain"))}}},
        {"a promised flavour", {{flavour(kText), Flavour{kPNG, QByteArrayLiteral("p"), false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSnapshotReader reader(c.items);

        EXPECT_FALSE(capture(reader));
        EXPECT_EQ(reader.dataCalls, 0);
    }

    // Eight items pass where nine were refused, which pins the limit from both sides.
    FakeSnapshotReader eight(textItems(8));
    EXPECT_TRUE(capture(eight));
    FakeSnapshotReader unlisted;
    unlisted.listable = false;
    EXPECT_FALSE(capture(unlisted));
}

TEST(ClipboardSnapshot, HoldsAtMostOneMebibytePerFlavourAndFourInAll)
{
    constexpr qsizetype mebibyte = ClipboardSnapshot::kMaximumRepresentationBytes;
    const auto bytes = [](qsizetype size) { return QByteArray(size, 'a'); };
    struct Case {
        const char* name;
        Items items;
        bool accepted;
    };
    // The total counts over all items: two items of two full flavours make exactly four mebibytes
    // and pass. One more byte in a third item is refused, though no single flavour there is above
    // its own limit.
    const std::vector<Case> cases = {
        {"one flavour at the limit", {{flavour(kPNG, bytes(mebibyte))}}, true},
        {"one flavour a byte over", {{flavour(kPNG, bytes(mebibyte + 1))}}, false},
        {"four mebibytes in all",
         {{flavour(kPNG, bytes(mebibyte)), flavour(kText, bytes(mebibyte))},
          {flavour(kPNG, bytes(mebibyte)), flavour(kText, bytes(mebibyte))}},
         true},
        {"a byte over four mebibytes",
         {{flavour(kPNG, bytes(mebibyte)), flavour(kText, bytes(mebibyte))},
          {flavour(kPNG, bytes(mebibyte)), flavour(kText, bytes(mebibyte))},
          {flavour(kHTML, bytes(1))}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSnapshotReader reader(c.items);

        EXPECT_EQ(capture(reader).has_value(), c.accepted);
    }
}

TEST(ClipboardSnapshot, GivesNothingWhenTheClipboardChangesDuringTheRead)
{
    const Items items = {{flavour(kText), flavour(kHTML)}, {flavour(kPNG)}};
    struct Case {
        const char* name;
        std::function<void(FakeSnapshotReader&)> arrange;
    };
    const std::vector<Case> cases = {
        {"already moved", [](FakeSnapshotReader& reader) { --reader.count; }},
        {"moved while a flavour is read",
         [](FakeSnapshotReader& reader) {
             // The count rises during the reads, after the first manifest, so a check made only at
             // the start would miss it.
             reader.onData = [&reader](int, const QString&) { ++reader.count; };
         }},
        {"moved at the second manifest",
         [](FakeSnapshotReader& reader) {
             reader.onManifest = [&reader](int call) {
                 if (call == 2) {
                     ++reader.count;
                 }
             };
         }},
        {"other types at the second manifest",
         [](FakeSnapshotReader& reader) {
             reader.onManifest = [&reader](int call) {
                 if (call == 2) {
                     // The change count stays put here, so only comparing the second manifest with
                     // the first can show the difference.
                     reader.items[1][0].identifier = ClipboardSnapshot::kTIFF.toString();
                 }
             };
         }},
        {"other availability at the second manifest",
         [](FakeSnapshotReader& reader) {
             reader.onManifest = [&reader](int call) {
                 if (call == 2) {
                     reader.items[1][0].immediatelyAvailable = false;
                 }
             };
         }},
        {"unlisted at the second manifest",
         [](FakeSnapshotReader& reader) {
             reader.onManifest = [&reader](int call) { reader.listable = call < 2; };
         }},
        {"a flavour without data", [](FakeSnapshotReader& reader) { reader.missingData = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSnapshotReader reader(items);
        // Taken before the arrangement runs, since the first case lowers the count at once. The
        // capture helper would read the count afterwards and see no change.
        const std::int64_t expected = reader.count;
        c.arrange(reader);

        EXPECT_FALSE(ClipboardSnapshot::capture(reader, expected, [] { return false; }));
    }
}

TEST(ClipboardSnapshot, ACancelledReadStopsAtTheNextFlavour)
{
    FakeSnapshotReader reader({{flavour(kText), flavour(kHTML)}, {flavour(kPNG)}});
    bool cancelled = false;
    // Cancels from within the first read: that flavour is finished, and the capture ends before
    // the next, so one of the three flavours is read.
    reader.onData = [&](int, const QString&) { cancelled = true; };

    EXPECT_FALSE(capture(reader, [&] { return cancelled; }));
    EXPECT_EQ(reader.dataCalls, 1);

    FakeSnapshotReader untouched({{flavour(kText)}});
    // Cancelled from the start, the capture does not even list the clipboard.
    EXPECT_FALSE(capture(untouched, [] { return true; }));
    EXPECT_EQ(untouched.manifestCalls, 0);
}

TEST(ClipboardCaptureCancellation, StaysCancelledOnceSet)
{
    ClipboardCaptureCancellation cancellation;
    EXPECT_FALSE(cancellation.isCancelled());

    cancellation.cancel();
    cancellation.cancel();

    EXPECT_TRUE(cancellation.isCancelled());
}

TEST(ClipboardScheduler, RunsAfterTheDelayAndNeverOnceCancelled)
{
    test::FakeClock clock;
    test::ManualScheduler manual(clock);
    ClipboardScheduler scheduler(manual);
    std::vector<std::string> ran;

    // Delays are in seconds: 0.25 comes due at 250 ms, so it is still waiting after 249 ms and
    // runs with the next one.
    scheduler.schedule(0.25, [&] { ran.push_back("budget"); });
    ClipboardScheduledAction cancelled = scheduler.schedule(0.1, [&] { ran.push_back("cancelled"); });
    // A delay below zero counts as due now: it runs in runDue without the clock having moved.
    scheduler.schedule(-3, [&] { ran.push_back("negative"); });
    // The second cancel must do no harm. The action's 0.1 seconds lie within the 249 ms advance
    // below, so its absence there shows that the cancel held.
    cancelled.cancel();
    cancelled.cancel();

    manual.runDue();
    EXPECT_EQ(ran, std::vector<std::string>{"negative"});
    manual.advance(249ms);
    EXPECT_EQ(ran, std::vector<std::string>{"negative"});
    manual.advance(1ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"negative", "budget"}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
