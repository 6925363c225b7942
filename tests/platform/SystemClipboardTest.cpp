/*
 * Runs the clipboard pasteboard, the snapshot materializer and the broker built on them against
 * Qt's QClipboard on the offscreen platform. A test puts data on the clipboard directly, as
 * another application would, lets the code under test act, and compares the formats and bytes the
 * clipboard then offers. Change counts tie the steps together: a read is given the count it starts
 * from, and writes or outside copies move it. Reads from a second thread depend on the main
 * thread's event loop, so the tests either pump that loop or hold it still on purpose.
 */
#include "platform/SystemClipboard.h"

#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Formats = std::vector<std::pair<QString, QByteArray>>;

// The length is passed because the literal holds zero bytes: taken as a C string it would end
// after 8 of its 16 bytes.
const QByteArray kPNGBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// What another application might have copied: rich text with its plain
// form, an image and a URI list, plus names X11 owners list beside them.
const Formats kRichClipboard = {
    {QStringLiteral("text/plain"), QByteArrayLiteral("password: hunter2")},
    {QStringLiteral("text/html"), QByteArrayLiteral("<b>password</b>: hunter2")},
    {QStringLiteral("TARGETS"), QByteArrayLiteral("")},
    {QStringLiteral("image/png"), kPNGBytes},
    {QStringLiteral("text/rtf"), QByteArrayLiteral("{\\rtf1 password}")},
    {QStringLiteral("UTF8_STRING"), QByteArrayLiteral("password: hunter2")},
    {QStringLiteral("text/uri-list"),
     QByteArrayLiteral("# kept as it was\nfile:///tmp/notes.txt\nhttps://example.com/a")},
};

// Serves its bytes as they are, as another application's clipboard does
// (QMimeData::setData would re-encode a URI list), and notes the thread of
// every look at it.
class ForeignMimeData final : public QMimeData {
public:
    explicit ForeignMimeData(Formats formats) : formats_(std::move(formats)) {}

    // Names come out in the order they were given, which the snapshot test relies on when it
    // compares its list of types.
    QStringList formats() const override
    {
        note();
        QStringList names;
        for (const auto& entry : formats_) {
            names << entry.first;
        }
        return names;
    }

    // The threads of the looks since the last call.
    std::vector<QThread*> takeLooks()
    {
        std::lock_guard lock(mutex_);
        // Leaves the list empty, so a later call reports just the looks made in between.
        return std::exchange(looks_, {});
    }

protected:
    // QMimeData::data() ends up here. Bytes go back as stored, so a null array stays null, which
    // the test of null types needs; a name that was not given yields an invalid variant.
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        note();
        for (const auto& [format, bytes] : formats_) {
            if (format == mimeType) {
                return bytes;
            }
        }
        return {};
    }

private:
    // Called from the const overrides above, hence the mutable members. The lock is there because
    // looks may come from whichever thread reads the data.
    void note() const
    {
        std::lock_guard lock(mutex_);
        looks_.push_back(QThread::currentThread());
    }

    Formats formats_;
    mutable std::mutex mutex_;
    mutable std::vector<QThread*> looks_;
};

// Plays a desktop on which the clipboard is, or is not, ours.
class ClipboardOwnership {
public:
    // The override outlasts the constructor, so the destructor has to take it back before the next
    // case or test. Two of these must not nest: the inner one's end would drop the outer one's
    // answer as well, which is also why copying is deleted.
    explicit ClipboardOwnership(bool owned) { overrideClipboardOwnership(owned); }
    ~ClipboardOwnership() { overrideClipboardOwnership(std::nullopt); }
    ClipboardOwnership(const ClipboardOwnership&) = delete;
    ClipboardOwnership& operator=(const ClipboardOwnership&) = delete;
};

// Each test gets fresh objects from this fixture but shares the application's one clipboard, so it
// may find what an earlier test left there and has to put its own starting contents first.
class SystemClipboardTest : public ::testing::Test {
protected:
    // Sets the clipboard as another application would: not through the pasteboard.
    ForeignMimeData* put(const Formats& formats)
    {
        // The clipboard takes ownership, so the returned pointer is good just until the contents
        // are next replaced.
        auto* data = new ForeignMimeData(formats);
        clipboard->setMimeData(data, QClipboard::Clipboard);
        return data;
    }

    // Reads everything back in the order offered; a comparison of two results therefore checks
    // order, names and bytes. No data at all gives an empty list.
    Formats contents() const
    {
        Formats formats;
        if (const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard)) {
            for (const QString& format : data->formats()) {
                formats.emplace_back(format, data->data(format));
            }
        }
        return formats;
    }

    // Drops the names a snapshot does not carry, so that what was there before can be compared
    // with what a restore puts back: the 7 entries of kRichClipboard become 5.
    static Formats withoutListedNames(Formats formats)
    {
        std::erase_if(formats, [](const auto& entry) {
            return entry.first == QStringLiteral("TARGETS") || entry.first == QStringLiteral("UTF8_STRING");
        });
        return formats;
    }

    // A read on the calling thread that expects the clipboard as it is now and is not cancelled.
    // No value means the read was refused or failed, which differs from a snapshot without items.
    std::optional<ClipboardSnapshot> read()
    {
        return materializer.capture(pasteboard.changeCount(), [] { return false; });
    }

    SystemClipboardPasteboard pasteboard;
    // Declared before the materializer, which is constructed from it.
    test::FakeClock clock;
    SystemClipboardSnapshotMaterializer materializer{clock};
    QClipboard* clipboard = QGuiApplication::clipboard();
};

TEST_F(SystemClipboardTest, RunsOnTheOffscreenPlatformsInProcessClipboard)
{
    // Asserted before the first write: on another platform plugin, setText would replace the
    // contents of the desktop's own clipboard.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ASSERT_NE(clipboard, nullptr);
    const std::int64_t before = pasteboard.changeCount();

    clipboard->setText(QStringLiteral("probe"));

    EXPECT_EQ(clipboard->text(), QStringLiteral("probe"));
    EXPECT_GT(pasteboard.changeCount(), before);
}

TEST_F(SystemClipboardTest, ATextWriteReplacesTheWholeClipboardInOneChange)
{
    put(kRichClipboard);
    int changes = 0;
    // Ends the connection with the test. The clipboard outlives it, and the lambda refers to a
    // local counter.
    QObject context;
    QObject::connect(clipboard, &QClipboard::dataChanged, &context, [&] { ++changes; });
    const std::int64_t before = pasteboard.changeCount();

    ASSERT_TRUE(pasteboard.write(QStringLiteral("improved prompt")));

    // Clearing first and then setting the text would show up here as 2, with a moment between in
    // which others could see an empty clipboard.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(contents(), (Formats{{QStringLiteral("text/plain"), QByteArrayLiteral("improved prompt")}}));
    EXPECT_GT(pasteboard.changeCount(), before);
}

TEST_F(SystemClipboardTest, TheChangeCountMovesOnOwnWritesAndEveryOtherChange)
{
    std::int64_t last = pasteboard.changeCount();
    // The last step writes an empty snapshot onto a clipboard the step before has just cleared.
    // The contents look the same before and after, yet the count must still move.
    const std::vector<std::function<void()>> changes = {
        [&] { pasteboard.write(QStringLiteral("ours")); },
        [&] { clipboard->setText(QStringLiteral("theirs")); },
        [&] { clipboard->clear(QClipboard::Clipboard); },
        [&] { pasteboard.write(test::snapshotOf({})); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        EXPECT_GT(pasteboard.changeCount(), last);
        // Carried forward, so each step is measured against the one before it and not against the
        // start.
        last = pasteboard.changeCount();
    }
}

TEST_F(SystemClipboardTest, SnapshotsAMultiTypeClipboardAndPutsItBackExactly)
{
    put(kRichClipboard);
    const Formats original = withoutListedNames(contents());

    const auto snapshot = read();

    ASSERT_TRUE(snapshot);
    // The formats of one clipboard are representations of a single item, in the order the owner
    // offered them. TARGETS and UTF8_STRING are left out without making the read fail.
    ASSERT_EQ(snapshot->items().size(), 1u);
    QStringList types;
    for (const auto& representation : snapshot->items()[0].representations) {
        types << representation.type;
    }
    EXPECT_EQ(types, (QStringList{QStringLiteral("public.utf8-plain-text"), QStringLiteral("public.html"),
                                  QStringLiteral("public.png"), QStringLiteral("public.rtf"),
                                  QStringLiteral("public.url")}));

    // Overwrites the clipboard first, so that the second write has something to undo.
    ASSERT_TRUE(pasteboard.write(QStringLiteral("improved prompt")));
    ASSERT_TRUE(pasteboard.write(*snapshot));

    // Compares bytes as well as names: the comment line inside the URI list has to survive the
    // round trip.
    EXPECT_EQ(contents(), original);
    EXPECT_EQ(clipboard->text(), QStringLiteral("password: hunter2"));
}

TEST_F(SystemClipboardTest, RefusesAClipboardThatOffersATypeOutsideTheList)
{
    struct Case {
        const char* name;
        Formats formats;
    };
    // One type outside the list refuses the whole read, even with plain text beside it; a snapshot
    // of the rest would put back less than there was. Names are matched in full, so a charset
    // suffix on text/plain is enough to fall outside.
    const std::vector<Case> cases = {
        {"text beside a private type",
         {{QStringLiteral("text/plain"), QByteArrayLiteral("a")},
          {QStringLiteral("application/x-example-private"), QByteArrayLiteral("b")}}},
        {"a JPEG image", {{QStringLiteral("image/jpeg"), QByteArrayLiteral("jpeg")}}},
        {"text under a charset name", {{QStringLiteral("text/plain;charset=utf-8"), QByteArrayLiteral("a")}}},
        {"a Mozilla URL", {{QStringLiteral("text/x-moz-url"), QByteArrayLiteral("https://example.com")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.formats);

        EXPECT_FALSE(read());
    }
}

TEST_F(SystemClipboardTest, AnEmptyClipboardIsKeptAndPutBackAsEmpty)
{
    // These names alone count as an empty clipboard. The read succeeds with a snapshot of no
    // items, which can be restored, where a missing snapshot could not.
    put({{QStringLiteral("TARGETS"), QByteArray()}, {QStringLiteral("TIMESTAMP"), QByteArray()}});
    const auto listedNamesOnly = read();
    ASSERT_TRUE(listedNamesOnly);
    EXPECT_TRUE(listedNamesOnly->items().empty());

    clipboard->clear(QClipboard::Clipboard);
    const auto empty = read();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items().empty());

    // Puts text in the way, so that restoring the empty snapshot has to clear something.
    ASSERT_TRUE(pasteboard.write(QStringLiteral("improved prompt")));
    EXPECT_TRUE(pasteboard.write(*empty));
    EXPECT_TRUE(contents().empty());
}

TEST_F(SystemClipboardTest, ASnapshotTheClipboardCannotHoldIsRefusedAndTheClipboardLeftAsItWas)
{
    using Flavour = test::FakeSnapshotReader::Flavour;
    // Both types map to text/uri-list, and a clipboard has one place for each MIME type, so one of
    // the two would be lost.
    const ClipboardSnapshot bothURLKinds = test::snapshotOf({{
        Flavour{QStringLiteral("public.url"), QByteArrayLiteral("https://example.com/\r\n")},
        Flavour{QStringLiteral("public.file-url"), QByteArrayLiteral("file:///tmp/a\r\n")},
    }});
    // Two items of the same type run into the same limit: there is a single text/plain to hold "a"
    // and "b".
    const ClipboardSnapshot twoItems = test::snapshotOf({
        {Flavour{QStringLiteral("public.utf8-plain-text"), QByteArrayLiteral("a")}},
        {Flavour{QStringLiteral("public.utf8-plain-text"), QByteArrayLiteral("b")}},
    });
    put(kRichClipboard);
    // Taken after the put, so a refused write that had already cleared or replaced something would
    // show in the contents or in the count.
    const Formats before = contents();
    const std::int64_t count = pasteboard.changeCount();

    EXPECT_FALSE(pasteboard.write(bothURLKinds));
    EXPECT_FALSE(pasteboard.write(twoItems));

    EXPECT_EQ(contents(), before);
    EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(SystemClipboardTest, AReadFromAnotherThreadLooksAtTheClipboardOnTheMainThread)
{
    ForeignMimeData* data = put(kRichClipboard);
    const auto expected = read();
    ASSERT_TRUE(expected);
    // Throws away the looks of the read above, which ran on the main thread anyway and would hide
    // a reader that made none.
    data->takeLooks();
    std::optional<ClipboardSnapshot> result;
    std::atomic<bool> done = false;

    std::thread reader([&] {
        result = materializer.capture(pasteboard.changeCount(), [] { return false; });
        done = true;
    });
    // The reader waits for the main thread to look at the clipboard, so the loop has to run before
    // the join; joining first would keep that look from running.
    const bool finished = test::runEventLoopUntil([&] { return done.load(); });
    // Joined before the assertion below can leave the test, since destroying a joinable
    // std::thread ends the process. The join also makes result ready to be read here.
    reader.join();

    ASSERT_TRUE(finished);
    EXPECT_EQ(result, expected);
    const std::vector<QThread*> looks = data->takeLooks();
    // Without a look the loop below would pass having checked nothing.
    EXPECT_FALSE(looks.empty());
    for (QThread* thread : looks) {
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
}

// The main thread runs no events until the reader has given up, as when it is
// stuck in a slow conversion: the read must end on its own, and the look it
// had already handed over must not touch the clipboard when it finally runs.
TEST_F(SystemClipboardTest, AnAbandonedReadEndsOnItsOwnAndNeverTouchesTheClipboard)
{
    struct Case {
        const char* name;
        std::function<void(std::atomic<bool>& cancelled)> abandon;
    };
    // Two ways to give up: the callback starts to answer true, or the fake clock moves 250 ms at
    // once, which puts the read past its budget without a real wait.
    const std::vector<Case> cases = {
        {"cancelled by the broker", [](std::atomic<bool>& cancelled) { cancelled = true; }},
        {"past its budget", [this](std::atomic<bool>&) { clock.advance(250ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForeignMimeData* data = put(kRichClipboard);
        data->takeLooks();
        std::mutex mutex;
        std::condition_variable polled;
        int polls = 0;
        std::atomic<bool> cancelled = false;
        // Starts out holding a value, so the check for no value proves that capture returned none
        // and not that result was left untouched.
        std::optional<ClipboardSnapshot> result = test::snapshotOf({});

        std::thread reader([&] {
            result = materializer.capture(pasteboard.changeCount(), [&] {
                std::lock_guard lock(mutex);
                ++polls;
                polled.notify_one();
                return cancelled.load();
            });
        });
        // Polled again and again: the look is handed over and waited for.
        {
            std::unique_lock lock(mutex);
            // Blocks the main thread without running its events, unlike runEventLoopUntil, so the
            // look stays queued while the reader keeps polling.
            polled.wait(lock, [&] { return polls >= 4; });
        }
        c.abandon(cancelled);
        // The order matters: the join shows that the read ends while no events run, and then the
        // drain lets the queued look run, too late. Draining first could serve the read after all.
        reader.join();
        test::drainPostedEvents();

        EXPECT_FALSE(result);
        // Empty even after the drain: the queued look ran without asking for formats or data.
        EXPECT_TRUE(data->takeLooks().empty());
    }
}

TEST_F(SystemClipboardTest, OnlyAChangeWhileTheClipboardIsNotOursMovesTheCount)
{
    struct Case {
        const char* name;
        bool owned;
        std::function<void()> change;
        std::int64_t moves;
    };
    // The signal is emitted by hand, so the contents stay the same and ownership alone decides. A
    // write of our own moves the count by exactly 1, although the clipboard emits dataChanged for
    // it too; counting both would give 2.
    const std::vector<Case> cases = {
        {"our selection echoed back", true, [this] { Q_EMIT clipboard->dataChanged(); }, 0},
        {"another application's copy", false, [this] { Q_EMIT clipboard->dataChanged(); }, 1},
        {"our own write", true, [this] { pasteboard.write(QStringLiteral("ours")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipboardOwnership ownership(c.owned);
        const std::int64_t before = pasteboard.changeCount();

        c.change();

        EXPECT_EQ(pasteboard.changeCount() - before, c.moves);
    }
}

// A conversion that failed or timed out on X11 hands over a null array for a
// type the owner offered; only our own data holds a null as empty content.
TEST_F(SystemClipboardTest, ANullTypeOfAnotherOwnerIsAFailedReadNotEmptyContent)
{
    struct Case {
        const char* name;
        bool owned;
        QByteArray bytes;
        bool kept;
    };
    // QByteArray() is null, while QByteArrayLiteral("") is empty but not null. Both have size 0,
    // so a check of the size could not tell the first two cases apart.
    const std::vector<Case> cases = {
        {"null from another owner", false, QByteArray(), false},
        {"empty from another owner", false, QByteArrayLiteral(""), true},
        {"null of our own", true, QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipboardOwnership ownership(c.owned);
        // The HTML is fine in each case, so a null text/plain beside it is what fails the whole
        // read. It is offered second and is therefore representations[1] below.
        put({{QStringLiteral("text/html"), QByteArrayLiteral("<p></p>")}, {QStringLiteral("text/plain"), c.bytes}});

        const auto snapshot = read();

        ASSERT_EQ(snapshot.has_value(), c.kept);
        if (snapshot) {
            ASSERT_EQ(snapshot->items().size(), 1u);
            ASSERT_EQ(snapshot->items()[0].representations.size(), 2u);
            EXPECT_TRUE(snapshot->items()[0].representations[1].data.isEmpty());
        }
    }
}

TEST_F(SystemClipboardTest, SnapshotTypesMapToTheirMimeTypes)
{
    // Seven snapshot types share six MIME types, so the way back is not one to one:
    // public.file-url goes out as text/uri-list and comes back as public.url. A name outside the
    // table has no counterpart in either direction.
    const std::vector<std::pair<QString, QString>> pairs = {
        {QStringLiteral("public.utf8-plain-text"), QStringLiteral("text/plain")},
        {QStringLiteral("public.html"), QStringLiteral("text/html")},
        {QStringLiteral("public.rtf"), QStringLiteral("text/rtf")},
        {QStringLiteral("public.png"), QStringLiteral("image/png")},
        {QStringLiteral("public.tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral("public.url"), QStringLiteral("text/uri-list")},
        {QStringLiteral("public.file-url"), QStringLiteral("text/uri-list")},
    };
    for (const auto& [type, mimeType] : pairs) {
        EXPECT_EQ(mimeTypeForSnapshotType(type), mimeType);
    }
    EXPECT_EQ(snapshotTypeForMimeType(u"text/uri-list"), QStringLiteral("public.url"));
    EXPECT_EQ(snapshotTypeForMimeType(u"image/tiff"), QStringLiteral("public.tiff"));
    EXPECT_FALSE(snapshotTypeForMimeType(u"image/jpeg"));
    EXPECT_FALSE(mimeTypeForSnapshotType(u"com.example.private"));
}

// The broker over the real clipboard: a paste keeps what the user had and
// one restore brings it back.
class SystemClipboardBrokerTest : public SystemClipboardTest {
protected:
    // The broker owns a pasteboard and a materializer of its own, so the fixture's pasteboard is a
    // second observer of the same clipboard. Clock and scheduler must exist before the broker and
    // outlive it: the clock sits in the base class, and the scheduler is declared ahead of the
    // broker.
    SystemClipboardBrokerTest()
        : broker(std::make_unique<SystemClipboardPasteboard>(),
                 std::make_unique<SystemClipboardSnapshotMaterializer>(clock),
                 std::make_unique<ClipboardScheduler>(scheduler), clock)
    {
    }

    // Starts the write and pumps events until the task is done, so waitFor has nothing left to
    // wait for. If the task does not finish, the expectation fails and an empty result comes back,
    // where waitFor would go on waiting.
    ClipboardBroker::PreservingWriteResult paste(const QString& text)
    {
        auto task = broker.writePreservingPrevious(text, broker.begin(ClipboardBroker::Intent::Paste));
        EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }));
        return task.isReady() ? QCoro::waitFor(task) : ClipboardBroker::PreservingWriteResult{};
    }

    test::ManualScheduler scheduler{clock};
    ClipboardBroker broker;
};

TEST_F(SystemClipboardBrokerTest, APasteKeepsTheClipboardAndOneRestoreBringsItBack)
{
    put(kRichClipboard);
    const Formats original = withoutListedNames(contents());

    const auto result = paste(QStringLiteral("saved prompt"));

    ASSERT_EQ(result.outcome, ClipboardBroker::Outcome::Written);
    ASSERT_TRUE(result.restoreReceipt);
    EXPECT_EQ(clipboard->text(), QStringLiteral("saved prompt"));
    EXPECT_TRUE(broker.canRestore(*result.restoreReceipt));

    EXPECT_EQ(broker.restorePreviousClipboard(*result.restoreReceipt), ClipboardBroker::RestoreOutcome::Restored);
    EXPECT_EQ(contents(), original);
    // The receipt is spent by the first restore, even though nobody else has changed the clipboard
    // since.
    EXPECT_EQ(broker.restorePreviousClipboard(*result.restoreReceipt), ClipboardBroker::RestoreOutcome::Unavailable);
}

TEST_F(SystemClipboardBrokerTest, AnotherCopyAfterThePasteEndsTheRestore)
{
    put(kRichClipboard);
    const auto result = paste(QStringLiteral("saved prompt"));
    ASSERT_TRUE(result.restoreReceipt);

    clipboard->setText(QStringLiteral("copied elsewhere"));

    EXPECT_FALSE(broker.canRestore(*result.restoreReceipt));
    EXPECT_EQ(broker.restorePreviousClipboard(*result.restoreReceipt), ClipboardBroker::RestoreOutcome::Unavailable);
    // The refused restore leaves the newer copy alone; putting the old contents back here would
    // destroy what the user copied last.
    EXPECT_EQ(clipboard->text(), QStringLiteral("copied elsewhere"));
}

TEST_F(SystemClipboardBrokerTest, AClipboardWithAnUnlistedTypeIsOverwrittenWithoutAReceipt)
{
    put({{QStringLiteral("text/plain"), QByteArrayLiteral("a")},
         {QStringLiteral("application/x-example-private"), QByteArrayLiteral("b")}});

    // A clipboard that cannot be kept does not stop the paste. The text is written, and the
    // missing receipt tells the caller that there is nothing to restore.
    EXPECT_EQ(paste(QStringLiteral("saved prompt")),
              (ClipboardBroker::PreservingWriteResult{ClipboardBroker::Outcome::Written, std::nullopt}));
    EXPECT_EQ(clipboard->text(), QStringLiteral("saved prompt"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
