#include "platform/ProcessExitHook.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The file a hook leaves behind, named after the test process: a death test
// re-runs the test in a child, which names its parent.
QString markerOf(pid_t testProcess)
{
    return QDir::tempPath() + QStringLiteral("/scrivlet-exit-hook-%1").arg(testProcess);
}

void touchMarker()
{
    QFile file(markerOf(getppid()));
    (void)file.open(QIODevice::WriteOnly);
}

// Each case ends a child process through exit(), as the toolkit does when
// the display goes away, and reads what the hook left behind.
class ProcessExitHookTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(markerOf(getpid())); }
    void TearDown() override { QFile::remove(markerOf(getpid())); }
};

TEST_F(ProcessExitHookTest, AnArmedHookRunsOnceWhenExitIsCalled)
{
    EXPECT_EXIT(
        {
            ProcessExitHook hook(&touchMarker);
            if (!hook.isArmed()) {
                std::_Exit(3);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(QFile::exists(markerOf(getpid())));
}

TEST_F(ProcessExitHookTest, NothingRunsOnceTheHookIsGoneOrFromAnotherThread)
{
    EXPECT_EXIT(
        {
            { ProcessExitHook gone(&touchMarker); }
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            ProcessExitHook hook(&touchMarker);
            std::thread([] { std::exit(2); }).join();
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_FALSE(QFile::exists(markerOf(getpid())));
}

TEST_F(ProcessExitHookTest, OnlyOneHookIsArmedAtATime)
{
    ProcessExitHook first([] {});
    ProcessExitHook second([] {});
    EXPECT_TRUE(first.isArmed());
    EXPECT_FALSE(second.isArmed());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
