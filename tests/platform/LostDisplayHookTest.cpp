/*
 * Checks that a hook in Qt's message handling runs its action once when the X11 connection breaks,
 * and hands messages on to the handler before it. The fixture installs a recording handler first,
 * so the hook built afterwards finds that one as its predecessor, and puts the program's own
 * handler back at the end.
 */
#include "platform/LostDisplayHook.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Global because Qt takes a plain function as its handler, which cannot capture anything. The
// second thread that appends to it is joined before the list is used again.
QStringList passedOn;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    passedOn << message;
}

// Stands between the hook and whatever handler the test program has.
class LostDisplayHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        passedOn.clear();
        previous = qInstallMessageHandler(&recordMessage);
    }
    void TearDown() override { qInstallMessageHandler(previous); }
    QtMessageHandler previous = nullptr;
};

TEST_F(LostDisplayHookTest, TheBrokenConnectionWarningRunsTheActionOnceAndEveryMessageIsPassedOn)
{
    int runs = 0;
    {
        LostDisplayHook hook([&runs] { ++runs; });
        ASSERT_TRUE(hook.isInstalled());
        qWarning("Unrelated warning");
        // The right words at information level: the count of 0 below shows that the level matters
        // too.
        qInfo("The X11 connection broke: as information only");
        // The same words from another thread run nothing there.
        std::thread([] { qWarning("The X11 connection broke: I/O error (code 1)"); }).join();
        EXPECT_EQ(runs, 0);
        // Qt 6.4's words, then an older Qt's.
        qWarning("The X11 connection broke: I/O error (code 1)");
        EXPECT_EQ(runs, 1);
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        EXPECT_EQ(runs, 1);
        // Two unrelated or informational messages, one from the other thread and two warnings:
        // running the action or refusing to run it holds none of them back.
        EXPECT_EQ(passedOn.size(), 5);
    }
    qWarning("The X11 connection broke: I/O error (code 1)");
    EXPECT_EQ(runs, 1) << "gone with the hook";
    EXPECT_EQ(passedOn.size(), 6) << "the previous handler is back";
}

TEST_F(LostDisplayHookTest, OnlyOneHookAtATime)
{
    LostDisplayHook first([] {});
    LostDisplayHook second([] {});
    EXPECT_TRUE(first.isInstalled());
    // The second hook stays out and can be asked about it, so a caller has to check isInstalled()
    // before relying on its action.
    EXPECT_FALSE(second.isInstalled());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
