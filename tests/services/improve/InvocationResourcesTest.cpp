/*
 * Runs real child processes through InvocationResources and checks how their output, input and
 * working folder are accounted for. A completion group counts three shares, one for each output
 * reader and one for the input writer, and completed() settles once they are given back. The
 * normal order is to launch, start the readers, close this process's copies of the write ends,
 * write and close the input, then wait and take a snapshot. The snapshot closes readers that are
 * still waiting, and cleanup gives back what remains and removes the folder.
 */
#include "services/improve/InvocationResources.h"

#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <unistd.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

class InvocationResourcesTest : public test::ProcessHygieneTest {
protected:
    // The folder name is fixed and mkdir fails if it exists, so a case that calls this twice must
    // clean up the first resources before the second call.
    std::unique_ptr<InvocationResources> make(
        InvocationResources::WakeMaker makeWake = &InvocationResources::makeEventWake)
    {
        const QString folder = root.filePath(QStringLiteral("Scrivlet-work"));
        EXPECT_TRUE(QDir().mkdir(folder));
        auto made = InvocationResources::make(folder, std::move(makeWake));
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    static ChildCommand shell(const QString& script)
    {
        return ChildCommand{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                            {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}, {}};
    }

    static ChildCommand tool(const char* name, QStringList arguments)
    {
        return ChildCommand{test::fixture(name), std::move(arguments), {}, {}};
    }

    // What the invocation does around a launch: readers, its own copies of the
    // output ends closed, the input written and closed.
    static void run(InvocationResources& resources, const ChildCommand& command, const QByteArray& input = {})
    {
        ASSERT_TRUE(resources.launch(command));
        resources.writerStarted();
        ASSERT_TRUE(resources.startReaders());
        // A pipe reports end of file only when every write end is closed, so a copy kept open here
        // would keep the readers waiting after the child has exited.
        resources.closeOutputWriters();
        bool written = ::write(resources.inputDescriptor(), input.constData(), size_t(input.size())) == input.size();
        // closeInput stands first in the expression so that it runs even after a failed write; a
        // child such as cat reads until its input ends.
        written = resources.closeInput() == 0 && written;
        resources.writerFinished(written);
    }

    static bool settles(InvocationResources& resources, std::chrono::milliseconds bound)
    {
        return resources.completed().waitUntil(std::chrono::steady_clock::now() + bound);
    }

    QTemporaryDir root;
};

TEST_F(InvocationResourcesTest, ReadsBothStreamsToTheirEnd)
{
    auto resources = make();
    run(*resources, shell(QStringLiteral("cat; printf problem >&2")), QByteArray("prompt text"));
    ASSERT_TRUE(settles(*resources, 5s));
    const auto snapshot = resources->outputSnapshot();
    EXPECT_EQ(snapshot.output, QByteArray("prompt text"));
    EXPECT_EQ(snapshot.error, QByteArray("problem"));
    EXPECT_TRUE(snapshot.complete);
    EXPECT_TRUE(resources->inputWasConfirmed());
    EXPECT_EQ(resources->process()->waitForExit(std::nullopt), (ChildTermination{ChildTermination::Kind::Exited, 0}));

    const QString folder = resources->directory();
    resources->cleanup();
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(InvocationResourcesTest, OutputPastTheLimitIsNotComplete)
{
    struct Case {
        qsizetype bytes;
        bool complete;
    };
    // Output that fills the limit exactly still counts as complete; 3145728 bytes goes over it, so
    // the kept part is cut at the limit and marked incomplete.
    for (const Case c : {Case{InvocationResources::kOutputLimit, true}, Case{3 * 1024 * 1024, false}}) {
        auto resources = make();
        run(*resources, tool("flood-output", {QString::number(c.bytes)}));
        ASSERT_TRUE(settles(*resources, 5s)) << "the pipe is read to its end either way";
        const auto snapshot = resources->outputSnapshot();
        EXPECT_EQ(snapshot.output.size(), InvocationResources::kOutputLimit) << c.bytes;
        EXPECT_EQ(snapshot.complete, c.complete) << c.bytes;
        resources->cleanup();
    }
}

TEST_F(InvocationResourcesTest, GrandchildHoldingTheOutputLeavesItIncomplete)
{
    auto resources = make();
    const QString pidFile = root.filePath(QStringLiteral("grandchild"));
    // The grandchild keeps the write end open, so the child's exit brings no end of file and the
    // short wait below has to run out.
    run(*resources, tool("leave-grandchild", {pidFile, QStringLiteral("early")}));
    ASSERT_TRUE(resources->process()->waitForExit(std::chrono::steady_clock::now() + 5s));
    EXPECT_FALSE(settles(*resources, 100ms));
    const auto snapshot = resources->outputSnapshot();
    EXPECT_EQ(snapshot.output, QByteArray("early"));
    EXPECT_FALSE(snapshot.complete);
    EXPECT_EQ(resources->completed().outstanding(), 0) << "the snapshot closed both readers";
    resources.reset();
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s)) << "the child's group goes with it";
}

TEST_F(InvocationResourcesTest, ReaderThatCannotStartClosesAtOnce)
{
    CompletionGroup group;
    InvocationPipeReader reader(-1, 100, group);
    // A reader takes its share when it is built, not when it starts. A failed start must give it
    // back, or a waiter on the group would never be released.
    EXPECT_EQ(group.outstanding(), 1);
    EXPECT_FALSE(reader.start());
    EXPECT_TRUE(reader.isClosed());
    EXPECT_EQ(group.outstanding(), 0);
    const auto finished = reader.finish();
    EXPECT_FALSE(finished.reachedEndOfFile);
    EXPECT_EQ(group.outstanding(), 0) << "closing twice leaves once";
}

TEST_F(InvocationResourcesTest, WakeDescriptorThatCannotBeMadeFailsTheStartAndCleanupReturns)
{
    // As when the process is out of descriptors.
    auto resources = make([] {
        errno = EMFILE;
        return -1;
    });
    const QString folder = resources->directory();
    // More than a pipe holds: the child ends only once its output is drained
    // or refused, so a watcher that did start is waiting in poll by then.
    ASSERT_TRUE(resources->launch(tool("flood-output", {QString::number(256 * 1024)})));
    EXPECT_EQ(resources->startReaders(), std::unexpected(FileError{EMFILE, QStringLiteral("eventfd")}));
    // writerStarted is never called here, yet the writer's share is counted: it is taken
    // beforehand, and cleanup has to give it back, as the later check for 0 shows.
    EXPECT_EQ(resources->completed().outstanding(), 1) << "both readers closed; only the writer's share is left";
    ASSERT_TRUE(resources->process()->waitForExit(std::chrono::steady_clock::now() + 5s));

    // On its own thread, so a clean-up that waits forever fails here instead of stalling the suite.
    auto cleaned = std::async(std::launch::async, [&] { resources->cleanup(); });
    const bool returned = cleaned.wait_for(5s) == std::future_status::ready;
    if (!returned) {
        // Our own copies of the output write ends are all that keep such a watcher waiting.
        resources->closeOutputWriters();
        cleaned.wait();
    }
    EXPECT_TRUE(returned) << "clean-up waited for a watcher nothing could wake";
    EXPECT_EQ(resources->completed().outstanding(), 0);
    EXPECT_FALSE(resources->outputSnapshot().complete);
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(InvocationResourcesTest, CleanupOfAChildThatNeverRanBalancesTheGroup)
{
    auto resources = make();
    const QString folder = resources->directory();
    // Nothing was launched, so neither readers nor writer will give back their shares on their
    // own; cleanup must return all three for the count to reach 0.
    resources->cleanup();
    EXPECT_EQ(resources->completed().outstanding(), 0);
    EXPECT_FALSE(resources->inputWasConfirmed());
    EXPECT_FALSE(QDir(folder).exists());
    resources->cleanup();
}

TEST_F(InvocationResourcesTest, OnlyTheWritersFirstOutcomeCounts)
{
    auto resources = make();
    resources->writerStarted();
    resources->writerFinished(true);
    // The second outcome must neither undo the first nor give back the writer's share again, which
    // would leave the count at -1 after the snapshot closes the two readers.
    resources->writerFinished(false);
    EXPECT_TRUE(resources->inputWasConfirmed());
    const auto snapshot = resources->outputSnapshot();
    EXPECT_EQ(resources->completed().outstanding(), 0);
    EXPECT_FALSE(snapshot.complete);
}

TEST_F(InvocationResourcesTest, FolderThatCannotBeRemovedIsLoggedOnce)
{
    test::LogCapture log;
    auto resources = make();
    // Taking the folder away beforehand makes the removal in cleanup fail. The reset that follows
    // must not report it a second time.
    ASSERT_TRUE(QDir(resources->directory()).removeRecursively());
    resources->cleanup();
    resources.reset();
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, Log::Level::Error);
    EXPECT_EQ(log.entries()[0].category, QStringLiteral("ClaudeCodeService"));
    EXPECT_TRUE(log.entries()[0].message.startsWith(QStringLiteral("Could not remove owned CLI working directory: ")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
